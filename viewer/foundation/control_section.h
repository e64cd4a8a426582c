// One section of a control file: key/value entries of text, with the typed getters and
// setters through which the viewer reads and writes numbers, flags, colours, rectangles,
// points, lists and dates.
//
// Keys compare case-insensitively (character by character after lower-casing); iteration,
// indexed access and saving go in that order, and a key keeps the spelling with which it was
// first added. Every operation holds the section's entry mutex (at most LockTimeOut); when it
// cannot be had the entries are left alone and the operation answers as for a missing key.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/foundation/date_time.h"
#include "viewer/foundation/sync.h"

class CUTFArchive;

// A colour to store with AddEntry (COLORREF is the same type as unsigned int here).
struct ControlColor {
  plat::ui::win::COLORREF value;
};

class ControlNode {
 public:
  ControlNode() = default;
  ControlNode(const std::wstring& key, const std::wstring& value) : m_key(key), m_value(value) {}
  // Key and value extracted from a text line.
  static ControlNode FromLine(const std::wstring& line, bool keepComments);
  ControlNode(const ControlNode&) = default;
  ControlNode& operator=(const ControlNode&) = default;
  virtual ~ControlNode() = default;

  // An empty line, or one that begins with ";" unless comments are kept, gives the empty key.
  // With "=": the stripped text before the first "=" ("null" gives the empty key); without:
  // the whole line.
  static std::wstring ExtractKey(const std::wstring& line, bool keepComments);
  // The stripped text after the first "="; empty without "=", for the key "null" or for a
  // skipped comment.
  static std::wstring ExtractValue(const std::wstring& line, bool keepComments);
  static void ExtractKeyAndValue(const std::wstring& line, bool keepComments, std::wstring& key,
                                 std::wstring& value);

  const std::wstring& GetKey() const { return m_key; }
  const std::wstring& GetValue() const { return m_value; }
  void SetValue(const std::wstring& value) { m_value = value; }

 private:
  std::wstring m_key;
  std::wstring m_value;
};

// Key order: case-insensitive after lower-casing.
struct ControlKeyLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};
int CompareNoCaseLower(const std::wstring& a, const std::wstring& b);

// Every operation of a section.
class CControlSectionModel {
 public:
  using COLORREF = plat::ui::win::COLORREF;
  using Rect = plat::ui::Rect;
  using Point = plat::ui::Point;
  using Size = plat::ui::Size;

  virtual ~CControlSectionModel() = default;

  virtual void Reset() = 0;
  virtual std::wstring GetName() = 0;
  virtual int GetCount() = 0;
  virtual std::optional<std::wstring> GetKey(int index) = 0;
  virtual std::wstring GetData(const std::wstring& key, const std::wstring& def) = 0;
  virtual std::optional<std::wstring> GetData(const std::wstring& key) = 0;
  virtual std::optional<std::wstring> GetData(int index) = 0;
  virtual ControlNode* GetNode(const std::wstring& key) = 0;
  virtual const ControlNode* GetNode(const std::wstring& key) const = 0;
  virtual const ControlNode& GetNode(int index) = 0;
  virtual int GetNodes(std::vector<ControlNode>& nodes) = 0;
  virtual int GetIntData(const std::wstring& key, int def) = 0;
  virtual int GetIntData(const std::wstring& key) = 0;
  virtual double GetDoubleData(const std::wstring& key, double def) = 0;
  virtual double GetDoubleData(const std::wstring& key) = 0;
  virtual COLORREF GetColorData(const std::wstring& key, COLORREF def) = 0;
  virtual COLORREF GetColorData(const std::wstring& key) = 0;
  virtual bool GetBoolData(const std::wstring& key, bool def) = 0;
  virtual bool GetBoolData(const std::wstring& key) = 0;
  virtual Rect GetRectData(const std::wstring& key, const Rect& def) = 0;
  virtual Rect GetRectData(const std::wstring& key) = 0;
  virtual Point GetPointData(const std::wstring& key, const Point& def) = 0;
  virtual Point GetPointData(const std::wstring& key) = 0;
  virtual void GetSizeVectorData(const std::wstring& key, std::vector<Size>& sizes) = 0;
  virtual Size GetSizeData(const std::wstring& key, const Size& def) = 0;
  virtual Size GetSizeData(const std::wstring& key) = 0;
  // Low part, then high part: a file time.
  virtual std::uint64_t GetFiletimeData(const std::wstring& key) = 0;
  virtual DateValue GetDateTimeData(const std::wstring& key, bool* timeGiven = nullptr) = 0;
  virtual DateValue GetDateData(const std::wstring& key) = 0;
  virtual void GetIntVectorData(const std::wstring& key, std::vector<int>& values) = 0;
  virtual int GetIntArrayData(const std::wstring& key, int* array, int capacity) = 0;
  virtual bool NodeExsist(const std::wstring& key) = 0;
  virtual bool NodeIsNull(const std::wstring& key) = 0;
  virtual void QuickAddEntry(const std::wstring& line) = 0;
  virtual void QuickAddEntry(const std::wstring& key, const std::wstring& value) = 0;
  virtual void QuickAddEntry(const ControlNode& node) = 0;
  virtual void AddEntry(const std::wstring& key, const std::vector<Size>& sizes) = 0;
  virtual void AddEntry(const std::wstring& key, const std::vector<int>& values) = 0;
  virtual void AddEntry(const std::wstring& key, const int* values, int count) = 0;
  virtual void AddEntry(const std::wstring& key, const Rect& rect) = 0;
  virtual void AddEntry(const std::wstring& key, ControlColor color) = 0;
  virtual void AddEntry(const std::wstring& key, double value) = 0;
  virtual void AddEntry(const std::wstring& key, const Point& point) = 0;
  virtual void AddEntry(const std::wstring& key, const Size& size) = 0;
  virtual void AddEntry(const std::wstring& key, unsigned int value) = 0;
  virtual void AddEntry(const std::wstring& key, int value) = 0;
  virtual void AddEntry(const std::wstring& key, long value) = 0;
  virtual void AddEntry(const std::wstring& key, const std::wstring& value) = 0;
  virtual void AddEntry(const ControlNode& node) = 0;
  virtual void RemoveEntry(const std::wstring& key) = 0;
  virtual void Rename(const std::wstring& name) = 0;
  virtual std::unique_ptr<CControlSectionModel> Copy() = 0;
  virtual void Copy(CControlSectionModel& model, bool keepOwnName) = 0;
  virtual CSync& GetEntryMutex() = 0;
  virtual int GetKeyVector(std::vector<std::wstring>& keys) = 0;
};

class CBasicControlSection : public CControlSectionModel {
 public:
  CBasicControlSection() = default;
  explicit CBasicControlSection(const std::wstring& name) : m_name(name) {}

  void Reset() override;
  std::wstring GetName() override;
  int GetCount() override;
  std::optional<std::wstring> GetKey(int index) override;
  std::wstring GetData(const std::wstring& key, const std::wstring& def) override;
  std::optional<std::wstring> GetData(const std::wstring& key) override;
  std::optional<std::wstring> GetData(int index) override;
  ControlNode* GetNode(const std::wstring& key) override;
  const ControlNode* GetNode(const std::wstring& key) const override;
  // A process-wide empty node for an index out of range.
  const ControlNode& GetNode(int index) override;
  int GetNodes(std::vector<ControlNode>& nodes) override;
  int GetIntData(const std::wstring& key, int def) override;
  int GetIntData(const std::wstring& key) override;
  double GetDoubleData(const std::wstring& key, double def) override;
  double GetDoubleData(const std::wstring& key) override;
  COLORREF GetColorData(const std::wstring& key, COLORREF def) override;
  COLORREF GetColorData(const std::wstring& key) override;
  bool GetBoolData(const std::wstring& key, bool def) override;
  bool GetBoolData(const std::wstring& key) override;
  Rect GetRectData(const std::wstring& key, const Rect& def) override;
  Rect GetRectData(const std::wstring& key) override;
  Point GetPointData(const std::wstring& key, const Point& def) override;
  Point GetPointData(const std::wstring& key) override;
  void GetSizeVectorData(const std::wstring& key, std::vector<Size>& sizes) override;
  Size GetSizeData(const std::wstring& key, const Size& def) override;
  Size GetSizeData(const std::wstring& key) override;
  std::uint64_t GetFiletimeData(const std::wstring& key) override;
  DateValue GetDateTimeData(const std::wstring& key, bool* timeGiven = nullptr) override;
  DateValue GetDateData(const std::wstring& key) override;
  void GetIntVectorData(const std::wstring& key, std::vector<int>& values) override;
  int GetIntArrayData(const std::wstring& key, int* array, int capacity) override;
  bool NodeExsist(const std::wstring& key) override;
  bool NodeIsNull(const std::wstring& key) override;
  void QuickAddEntry(const std::wstring& line) override;
  void QuickAddEntry(const std::wstring& key, const std::wstring& value) override;
  void QuickAddEntry(const ControlNode& node) override;
  void AddEntry(const std::wstring& key, const std::vector<Size>& sizes) override;
  void AddEntry(const std::wstring& key, const std::vector<int>& values) override;
  void AddEntry(const std::wstring& key, const int* values, int count) override;
  void AddEntry(const std::wstring& key, const Rect& rect) override;
  void AddEntry(const std::wstring& key, ControlColor color) override;
  void AddEntry(const std::wstring& key, double value) override;
  void AddEntry(const std::wstring& key, const Point& point) override;
  void AddEntry(const std::wstring& key, const Size& size) override;
  void AddEntry(const std::wstring& key, unsigned int value) override;
  void AddEntry(const std::wstring& key, int value) override;
  void AddEntry(const std::wstring& key, long value) override;
  void AddEntry(const std::wstring& key, const std::wstring& value) override;
  void AddEntry(const ControlNode& node) override;
  void RemoveEntry(const std::wstring& key) override;
  // The loader that indexes the section is not told.
  void Rename(const std::wstring& name) override;
  std::unique_ptr<CControlSectionModel> Copy() override;
  void Copy(CControlSectionModel& model, bool keepOwnName) override;
  CSync& GetEntryMutex() override { return m_mutex; }
  int GetKeyVector(std::vector<std::wstring>& keys) override;

  ControlNode* FindEntry(const std::wstring& key);
  // Adds copies of the model's entries whose keys are not yet present.
  void AddSection(CControlSectionModel& model);
  // Writes the section's part of the saved form; false when the entries could not be had.
  bool Save(CUTFArchive& archive);

 private:
  // The value of a key, when present.
  std::optional<std::wstring> Value(const std::wstring& key);
  void Set(const std::wstring& key, const std::wstring& value);

  std::map<std::wstring, ControlNode, ControlKeyLess> m_entries;
  std::wstring m_name;
  mutable CSync m_mutex;
};
