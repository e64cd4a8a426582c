// DICOM data elements as the viewer's own data set holds them: the tag, the value
// representation, the value bytes (strings narrow, in the data set's character set, or wide
// when set by the program) and, for sequences and encapsulated pixel data, the nested items.
// Numbers are little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDicomCharset;

// Value representations: the 26 classic codes in their fixed order, then the newer long-form
// codes; -1 unknown (read from implicit input).
enum DicomVr : int {
  VR_UNKNOWN = -1,
  VR_OB = 0,
  VR_OW,
  VR_SQ,
  VR_UN,
  VR_AE,
  VR_AS,
  VR_AT,
  VR_CS,
  VR_DA,
  VR_DS,
  VR_DT,
  VR_FL,
  VR_FD,
  VR_IS,
  VR_LO,
  VR_LT,
  VR_PN,
  VR_SH,
  VR_SL,
  VR_SS,
  VR_ST,
  VR_TM,
  VR_UI,
  VR_UL,
  VR_US,
  VR_UT,
  VR_UC,
  VR_UR,
  VR_OF,
  VR_OD,
  VR_OL,
  VR_OV,
  VR_SV,
  VR_UV,
  VR_COUNT
};
const char* DicomVrCode(int vr);  // "??" outside the table
int DicomVrFromCode(const char* two);
// 32-bit lengths behind two reserved bytes in explicit form.
bool IsLongFormVr(int vr);

constexpr std::uint32_t DicomTag(std::uint16_t group, std::uint16_t element) {
  return (static_cast<std::uint32_t>(group) << 16) | element;
}
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr std::uint32_t kItemTag = 0xFFFEE000u;
constexpr std::uint32_t kItemDelimiterTag = 0xFFFEE00Du;
constexpr std::uint32_t kSequenceDelimiterTag = 0xFFFEE0DDu;
constexpr std::uint32_t kPixelDataTag = 0x7FE00010u;

class CDicomElement_SeqItem;

class CDicomElement {
 public:
  CDicomElement(std::uint32_t tag, const std::wstring& displayName, int vr);
  virtual ~CDicomElement();
  CDicomElement(const CDicomElement&) = delete;
  CDicomElement& operator=(const CDicomElement&) = delete;

  std::uint32_t tag;
  int vr;
  std::wstring displayName;
  std::string value;             // the value bytes (narrow text for strings)
  bool explicitForm = true;      // as read
  bool undefinedLength = false;  // sequences and encapsulated pixel data, as read

  std::uint16_t Group() const { return static_cast<std::uint16_t>(tag >> 16); }
  std::uint16_t Element() const { return static_cast<std::uint16_t>(tag & 0xFFFF); }

  // Makes wide strings narrow (a sequence: every string of its items); false when a text
  // cannot be encoded.
  virtual bool Encode(CDicomCharset* charset);
  // The bytes written for the value and its nested items, before padding.
  virtual std::uint64_t ValueSize(bool explicitVr) const;
  // Header and value; explicit or implicit form.
  std::uint64_t GetSize(bool explicitVr) const;
  // Header and value, the value padded to even length (a space for text other than UI).
  virtual bool Write(std::string& out, bool explicitVr) const;
  // The values as text (strings decoded with the charset), for the text section.
  virtual std::vector<std::wstring> GetValues(CDicomCharset* charset) const;
  // "name=v1\v2\r\n"; false (nothing written) without a display name.
  bool WriteText(std::wstring& out, CDicomCharset* charset) const;

 protected:
  void WriteHeader(std::string& out, bool explicitVr, std::uint32_t length) const;
  bool IsText() const;
};

// Text values (AE AS CS DA DS DT IS LO LT SH ST TM UI UT UC UR and PN).
class CDicomElement_String : public CDicomElement {
 public:
  CDicomElement_String(std::uint32_t tag, const std::wstring& name, int vr);
  // Narrow: bytes in the data set's character set; wide: Unicode set by the program.
  std::optional<std::u16string> wide;
  void SetText(const std::wstring& text);
  // The narrow text without its trailing padding (NUL or space).
  std::string GetNarrow() const;
  std::wstring GetText(CDicomCharset* charset) const;
  // Replaces value i or appends it.
  void SetValue(int index, const std::wstring& text, CDicomCharset* charset);
  bool Encode(CDicomCharset* charset) override;
  std::vector<std::wstring> GetValues(CDicomCharset* charset) const override;
};

class CDicomElement_Name : public CDicomElement_String {
 public:
  using CDicomElement_String::CDicomElement_String;
};
// DS and IS texts read as numbers.
class CDicomElement_Double : public CDicomElement_String {
 public:
  using CDicomElement_String::CDicomElement_String;
  double GetDouble(int index = 0) const;
  std::vector<double> GetDoubles() const;
  std::vector<std::wstring> GetValues(CDicomCharset* charset) const override;
};
class CDicomElement_FPoint : public CDicomElement_Double {
 public:
  using CDicomElement_Double::CDicomElement_Double;
};
class CDicomElement_3dPoint : public CDicomElement_Double {
 public:
  using CDicomElement_Double::CDicomElement_Double;
};
class CDicomElement_ImageOrientation : public CDicomElement_Double {
 public:
  using CDicomElement_Double::CDicomElement_Double;
};
class CDicomElement_Date : public CDicomElement_String {
 public:
  using CDicomElement_String::CDicomElement_String;
};
class CDicomElement_Time : public CDicomElement_String {
 public:
  using CDicomElement_String::CDicomElement_String;
};

// 16-bit (US SS) and 32-bit (UL SL) numbers.
class CDicomElement_Int16 : public CDicomElement {
 public:
  using CDicomElement::CDicomElement;
  int GetCount() const { return static_cast<int>(value.size() / 2); }
  int GetValue(int index = 0) const;
  void SetValues(const std::vector<int>& values);
  std::vector<std::wstring> GetValues(CDicomCharset* charset) const override;
};
class CDicomElement_Boolean : public CDicomElement_Int16 {
 public:
  using CDicomElement_Int16::CDicomElement_Int16;
};
class CDicomElement_Int32 : public CDicomElement {
 public:
  using CDicomElement::CDicomElement;
  int GetCount() const { return static_cast<int>(value.size() / 4); }
  std::int64_t GetValue(int index = 0) const;
  void SetValues(const std::vector<std::int64_t>& values);
  std::vector<std::wstring> GetValues(CDicomCharset* charset) const override;
};

// Raw bytes (OB OW UN AT FL FD OF OD ... and the unknown representation). FD and FL values
// show as numbers in the text section.
class CDicomElement_Binary : public CDicomElement {
 public:
  using CDicomElement::CDicomElement;
  std::vector<std::wstring> GetValues(CDicomCharset* charset) const override;
};

// Pixel data: native bytes, or encapsulated fragments (the offset table first).
class CDicomElement_PixelData : public CDicomElement_Binary {
 public:
  using CDicomElement_Binary::CDicomElement_Binary;
  std::vector<std::string> fragments;  // used when undefinedLength
  std::uint64_t ValueSize(bool explicitVr) const override;
  bool Write(std::string& out, bool explicitVr) const override;
};

// An item of a sequence: its elements in the order read.
class CDicomElement_SeqItem : public CDicomElement {
 public:
  CDicomElement_SeqItem();
  std::vector<std::unique_ptr<CDicomElement>> elements;
  bool Encode(CDicomCharset* charset) override;
  std::uint64_t ValueSize(bool explicitVr) const override;
  bool Write(std::string& out, bool explicitVr) const override;
};

class CDicomElement_Sequence : public CDicomElement {
 public:
  CDicomElement_Sequence(std::uint32_t tag, const std::wstring& name);
  std::vector<std::unique_ptr<CDicomElement_SeqItem>> items;
  bool Encode(CDicomCharset* charset) override;
  std::uint64_t ValueSize(bool explicitVr) const override;
  bool Write(std::string& out, bool explicitVr) const override;
};

// A new element of the dictionary's class, representation and display name for the tag;
// null for a tag outside the dictionary of the viewer's data sets.
std::unique_ptr<CDicomElement> CreateDicomElement(std::uint32_t tag);
// A new element of the class the representation calls for (the keep-everything walk).
std::unique_ptr<CDicomElement> CreateDicomElementForVr(std::uint32_t tag, int vr);
