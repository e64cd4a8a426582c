// Typed DICOM attributes: a tag, a value of a native type, a null state and the character set
// of its text; each writes itself into a CTN object and reads itself back.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "viewer/dicom/dicom_elements.h"

#include <functional>
#include <memory>

class CDicomModule;
class CControlFileModel;

class IDicomProperty {
 public:
  virtual ~IDicomProperty() = default;
  virtual std::uint32_t GetTag() const = 0;
  virtual bool Import(CtnObject* object, unsigned long options) = 0;
  virtual bool Export(CtnObject* object, unsigned long options) = 0;
  virtual std::wstring ToString() const = 0;
  virtual void Dump(int level) const = 0;
  virtual bool IsNull() const = 0;
  virtual void SetNull(bool null) = 0;
  virtual bool IsEqualTo(const IDicomProperty& other) const = 0;
  virtual bool IsLessThan(const IDicomProperty& other) const = 0;
  virtual void SetCharacterSet(const std::wstring& characterSet) = 0;
  virtual std::wstring GetCharacterSet() const = 0;
};

// The base of the attribute properties: the character set and the tag. Constructed with an
// owning module, the property registers itself with it (not owned).
class CDicomProperty : public IDicomProperty {
 public:
  CDicomProperty(std::uint32_t tag, CDicomModule* owner);
  std::uint32_t GetTag() const override { return m_tag; }
  void Dump(int) const override {}
  void SetCharacterSet(const std::wstring& characterSet) override { m_characterSet = characterSet; }
  std::wstring GetCharacterSet() const override { return m_characterSet; }

 protected:
  std::wstring m_characterSet;
  std::uint32_t m_tag;
};

// The value holder.
template <class T>
class TZorProperty {
 public:
  virtual ~TZorProperty() = default;
  virtual void Set(const T& value) {
    m_value = value;
    m_null = false;
  }
  virtual void SetEmptyWritten(bool on) {
    m_null = on;
    m_writeEmpty = on;
  }
  virtual bool IsEmptyWritten() const { return m_writeEmpty; }
  virtual const T& Get() const { return m_value; }
  virtual T& Get() { return m_value; }
  const T& Value() const { return Get(); }
  virtual bool IsLessValue(const T& value) const { return m_value < value; }
  virtual bool IsEqualValue(const T& value) const { return m_value == value; }
  virtual bool IsNullValue() const { return m_null; }
  virtual void SetNullValue(bool null) { m_null = null; }

 protected:
  bool m_null = true;
  bool m_writeEmpty = true;
  T m_value{};
};

template <class T>
class TZorDicomProperty : public TZorProperty<T>, public CDicomProperty {
 public:
  TZorDicomProperty(std::uint32_t tag, CDicomModule* owner) : CDicomProperty(tag, owner) {}

  bool IsNull() const override { return this->IsNullValue(); }
  void SetNull(bool null) override { this->SetNullValue(null); }

  virtual bool Equals(const TZorDicomProperty& other) const {
    const bool a = IsNull(), b = other.IsNull();
    if (a && b) return true;
    if (a != b) return false;
    return this->IsEqualValue(other.Value());
  }
  virtual bool NotEquals(const TZorDicomProperty& other) const { return !Equals(other); }
  virtual bool Less(const TZorDicomProperty& other) const {
    if (Equals(other)) return false;
    return this->IsLessValue(other.Value());
  }
  bool IsEqualTo(const IDicomProperty& other) const override {
    if (other.GetTag() != GetTag()) return false;
    const auto* same = dynamic_cast<const TZorDicomProperty*>(&other);
    return same && typeid(*same) == typeid(*this) && Equals(*same);
  }
  bool IsLessThan(const IDicomProperty& other) const override {
    if (other.GetTag() != GetTag()) return GetTag() < other.GetTag();
    const auto* same = dynamic_cast<const TZorDicomProperty*>(&other);
    if (!same || typeid(*same) != typeid(*this)) return true;
    return Less(*same);
  }
};

class TDicomString final : public TZorDicomProperty<std::wstring> {
 public:
  explicit TDicomString(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool IsNullValue() const override { return m_value.empty(); }
  void SetNullValue(bool null) override {
    if (null) m_value.clear();
  }
  void SetText(const wchar_t* text) { Set(text ? text : L""); }
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
};

class TDicomStringArray final : public TZorDicomProperty<std::vector<std::wstring>> {
 public:
  explicit TDicomStringArray(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
  void Append(const std::wstring& value) {
    m_value.push_back(value);
    m_null = false;
  }
};

class TDicomInt final : public TZorDicomProperty<std::int32_t> {
 public:
  explicit TDicomInt(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
};

class TDicomIntArray final : public TZorDicomProperty<std::vector<std::int64_t>> {
 public:
  explicit TDicomIntArray(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
  std::size_t GetCount() const { return m_value.size(); }
  std::int64_t GetAt(std::size_t i) const { return m_value.at(i); }
  void Append(std::int64_t v) {
    m_value.push_back(v);
    m_null = false;
  }
  bool Contains(std::int64_t v) const;
  void Sort();
  bool ArrayEquals(const TDicomIntArray& other) const { return m_value == other.m_value; }
  // True when some value is below the other's at the same index (not an order: never sort
  // with it).
  bool ArrayLess(const TDicomIntArray& other) const;
};

class TDicomFloat final : public TZorDicomProperty<double> {
 public:
  explicit TDicomFloat(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
};

class TDicomFloatArray final : public TZorDicomProperty<std::vector<double>> {
 public:
  explicit TDicomFloatArray(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
};

// Points are equal closer than 0.01 and have no order.
struct FPoint {
  double x = 0, y = 0;
  bool operator==(const FPoint& o) const {
    return (x - o.x) * (x - o.x) + (y - o.y) * (y - o.y) < 1e-4;
  }
  bool operator<(const FPoint&) const { return false; }
};

// A point of two numbers; with the swap flag the data set holds y before x.
class TDicomFloatPoint final : public TZorDicomProperty<FPoint> {
 public:
  explicit TDicomFloatPoint(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  TDicomFloatPoint& operator=(const FPoint& point) {
    Set(point);
    return *this;
  }
  // An element of other than two values reads as (0, 0).
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
  bool m_swap = false;
};

// Point lists: null when empty; fewer points order first.
class TDicomFloatPointArray final : public TZorDicomProperty<std::vector<FPoint>> {
 public:
  explicit TDicomFloatPointArray(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool IsNullValue() const override { return m_value.empty(); }
  void SetNullValue(bool null) override {
    if (null) m_value.clear();
  }
  bool IsLessValue(const std::vector<FPoint>& v) const override { return m_value.size() < v.size(); }
  // An element of fewer than two or an odd number of values reads as no points (false).
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
  std::size_t Count() const { return m_value.size(); }
  bool Contains(const FPoint& p) const;
  void Sort() {}  // points have no order
  bool ArrayEquals(const TDicomFloatPointArray& other) const { return m_value == other.m_value; }
  bool ArrayLess(const TDicomFloatPointArray&) const { return false; }
  bool m_swap = false;
};

// Dates, times and date-times: equal with equal statuses, valid within half a second or both
// null; earlier when both are valid.
class TDicomDateBase : public TZorDicomProperty<SDateTime> {
 public:
  using TZorDicomProperty::TZorDicomProperty;
  bool IsEqualValue(const SDateTime& v) const override;
  bool IsLessValue(const SDateTime& v) const override;
};

class TDicomDate final : public TDicomDateBase {
 public:
  explicit TDicomDate(std::uint32_t tag, CDicomModule* owner = nullptr) : TDicomDateBase(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
};

class TDicomTime final : public TDicomDateBase {
 public:
  explicit TDicomTime(std::uint32_t tag, CDicomModule* owner = nullptr) : TDicomDateBase(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;
};

class TDicomDateTime final : public TDicomDateBase {
 public:
  explicit TDicomDateTime(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TDicomDateBase(tag, owner) {}
  bool Import(CtnObject* object, unsigned long options) override;
  // Writes nothing: false.
  bool Export(CtnObject*, unsigned long) override { return false; }
  std::wstring ToString() const override;
};

class TDicomBinary final : public TZorDicomProperty<std::vector<std::uint8_t>> {
 public:
  explicit TDicomBinary(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool IsNullValue() const override { return m_value.empty(); }
  void SetNullValue(bool null) override {
    if (null) std::vector<std::uint8_t>().swap(m_value);
  }
  // Two values are never equal unless both are null.
  bool IsEqualValue(const std::vector<std::uint8_t>&) const override { return false; }
  void Set(const std::vector<std::uint8_t>& value) override { m_value = value; }
  void Move(std::vector<std::uint8_t>&& value) { m_value = std::move(value); }
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override;

  // Settings kept in private binary attributes: the loader's text as UTF-8 bytes.
  bool StoreControlFileInBinary(CControlFileModel* loader);
  // Empties the loader and lets it parse the bytes; false when null, empty or not UTF-8.
  bool LoadControlFileFromBinary(CControlFileModel* loader);
  // A new loader (of the kind the data model registers) filled from the bytes; null when
  // that fails.
  std::unique_ptr<CControlFileModel> CreateControlFile();
};

// The loaders CreateControlFile makes: the data model registers its control-file loader for
// the current server location; without one, a plain loader.
void SetControlFileFactory(std::function<std::unique_ptr<CControlFileModel>()> factory);

// A property of the kind that serves the representation, imported from the object and added
// to the module as owned; false (and nothing added) for the skipped representations.
bool CreatePropertyForElement(CDicomModule* module, CtnObject* object, std::uint32_t tag,
                              int vr, unsigned long options);
