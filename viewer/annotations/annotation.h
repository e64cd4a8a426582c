// The on-image annotation item (one field of the field table with its format, alignment, font,
// colours and flags), the process-wide field table of the 92 field ids, and the data-format
// table the template editor offers.
#pragma once

#include <string>
#include <vector>

#include "viewer/core/serializable_resource.h"
#include "viewer/model/font_info.h"
#include "viewer/scene/sharable.h"

// Data types of a field.
enum EAnnotationDataType : int {
  ANNOTATION_NUMERIC = 0,
  ANNOTATION_DATE = 1,
  ANNOTATION_TIME = 2,
  ANNOTATION_DATE_TIME = 3,
  ANNOTATION_TEXT = 4,
};

inline constexpr int kAnnotationFieldCount = 92;

// Fills the named slots and the data-type names from the string resources (once per process,
// in the language current then).
void BuildAnnotationFieldTable();
int GetAnnotationFieldCount();
// Empty for an id that no slot holds (negative ids, 43, 54, 55, 66, 88, 92 and above).
std::wstring GetAnnotationFieldName(int fieldId);
bool HasAnnotationField(int fieldId);
// 4 (text) for an id that no slot holds.
int GetAnnotationFieldDataType(int fieldId);
std::wstring GetAnnotationFieldDataTypeName(int fieldId);

// One entry of the data-format table.
struct SDataFormat {
  int dataType = ANNOTATION_TEXT;
  std::wstring displayName;
  std::wstring format;
  std::wstring formatText;
};

// Rebuilds the table from the current date and time formats.
void RefreshDataFormats();
int GetDataFormatCount();
// A copy of the entry; an empty entry outside the table.
SDataFormat GetDataFormat(int index);

class CAnnotation : public cfc::sharable {
 public:
  CAnnotation(int fieldId, int alignment, const std::wstring& fontName, int fontSize,
              unsigned int textColor, unsigned int backgroundColor, int transparency,
              bool opaqueTextBackground, bool trackMouse);
  // An item of field 0 with the font record's defaults.
  CAnnotation();
  // A new item with every attribute of the source.
  static cfc::ref<CAnnotation> CopyOf(const CAnnotation& source);

  // Reads the item's keys from the section; true.
  virtual bool Load(Config::IResourceFile* file, const std::wstring& section);
  // Writes every key into the section; true.
  virtual bool Save(Config::IResourceFile* file, const std::wstring& section) const;

  // Applies the field's default format when the id changes.
  void SetFieldId(int fieldId);
  int GetFieldId() const { return m_fieldId; }
  // The format from the format text's date/time name, when it names one.
  void ResolveFormat();
  // The editor's setter: the plain format of a name of the current language.
  void SetFormatText(const std::wstring& text);
  const std::wstring& GetFormatText() const { return m_formatText; }
  void SetFormat(const std::wstring& format) { m_format = format; }
  const std::wstring& GetFormat() const { return m_format; }

  int GetAlignment() const { return m_alignment; }
  void SetAlignment(int alignment) { m_alignment = alignment; }
  SFontInfo& GetFont() { return m_font; }
  const SFontInfo& GetFont() const { return m_font; }
  unsigned int GetTextColorBw() const { return m_textColorBw; }
  void SetTextColorBw(unsigned int color) { m_textColorBw = color; }
  unsigned int GetBackgroundColor() const { return m_backgroundColor; }
  void SetBackgroundColor(unsigned int color) { m_backgroundColor = color; }
  unsigned int GetBackgroundColorBw() const { return m_backgroundColorBw; }
  void SetBackgroundColorBw(unsigned int color) { m_backgroundColorBw = color; }
  bool IsOpaqueBackground() const { return m_opaqueBackground; }
  void SetOpaqueBackground(bool on) { m_opaqueBackground = on; }
  bool IsOpaqueTextBackground() const { return m_opaqueTextBackground; }
  void SetOpaqueTextBackground(bool on) { m_opaqueTextBackground = on; }
  int GetTransparency() const { return m_transparency; }
  void SetTransparency(int percent) { m_transparency = percent; }
  bool IsTrackMouse() const { return m_trackMouse; }
  void SetTrackMouse(bool on) { m_trackMouse = on; }
  const std::wstring& GetPrefix() const { return m_prefix; }
  void SetPrefix(const std::wstring& prefix) { m_prefix = prefix; }
  bool IsShownInSmallWindow() const { return m_showInSmallWindow; }
  void SetShowInSmallWindow(bool on) { m_showInSmallWindow = on; }
  bool IsShownOnTooltip() const { return m_showOnTooltip; }
  void SetShowOnTooltip(bool on) { m_showOnTooltip = on; }

 protected:
  ~CAnnotation() override = default;

 private:
  int m_fieldId = -1;
  std::wstring m_format;
  std::wstring m_formatText;
  int m_alignment = 0;
  SFontInfo m_font;
  unsigned int m_textColorBw = 0;
  unsigned int m_backgroundColor = 0;
  unsigned int m_backgroundColorBw = 0;
  bool m_opaqueBackground = false;
  bool m_opaqueTextBackground = false;
  int m_transparency = 0;
  bool m_trackMouse = false;
  std::wstring m_prefix;
  bool m_showInSmallWindow = false;
  bool m_showOnTooltip = false;
};

using CAnnotationRef = cfc::ref<CAnnotation>;

// The control-section value forms: decimal integers (missing: 0), booleans (missing: false),
// colours "r,g,b" (up to three numbers separated by non-digits; missing: black), texts.
int ReadSectionInt(Config::IResourceFile* file, const std::wstring& section, const wchar_t* key);
bool ReadSectionBool(Config::IResourceFile* file, const std::wstring& section, const wchar_t* key);
unsigned int ReadSectionColor(Config::IResourceFile* file, const std::wstring& section,
                              const wchar_t* key);
std::wstring ReadSectionText(Config::IResourceFile* file, const std::wstring& section,
                             const wchar_t* key);
std::wstring ColorText(unsigned int color);
