/*
 * Holds the table of annotation fields, the list of data formats for the editor, and the item that
 * pairs one field with its look and format. The field table is built once and then read without a
 * lock, while the format list can be rebuilt and so sits behind a mutex. SetFieldId joins the two:
 * the field table gives the data type, and the first list entry of that type gives a date or time
 * field its format. The list starts empty, so RefreshDataFormats has to run before such a field is
 * set. Load and Save share key names and value forms.
 */
#include "viewer/annotations/annotation.h"

#include <cstdint>
#include <mutex>

#include "platform/base/text.h"
#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/text_formats.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/data_factory.h"

namespace {

// One row of the constant table below; type holds an EAnnotationDataType value as a plain number.
struct SFieldRow {
  int id;
  unsigned int stringId;
  int type;
};

// The 87 named slots; 43, 54, 55, 66 and 88 stay empty.
const SFieldRow kFieldRows[] = {
    {0, 11075, 4},  {1, 11090, 4},  {2, 11084, 0},  {3, 11078, 0},  {4, 11076, 0},  {5, 11085, 0},
    {6, 11092, 0},  {7, 11093, 0},  {8, 11091, 4},  {9, 11088, 4},  {10, 11089, 4}, {11, 11094, 0},
    {12, 11095, 4}, {13, 11096, 4}, {14, 11097, 4}, {15, 11098, 4}, {16, 11099, 1}, {17, 11083, 0},
    {18, 11100, 2}, {19, 11086, 0}, {20, 11087, 0}, {21, 11079, 0}, {22, 11080, 0}, {23, 11081, 0},
    {24, 11082, 0}, {25, 11101, 4}, {26, 11102, 0}, {27, 11103, 0}, {28, 11104, 0}, {29, 11105, 0},
    {30, 11106, 2}, {31, 11107, 0}, {32, 11108, 0}, {33, 11109, 2}, {34, 11110, 0}, {35, 11111, 1},
    {36, 11112, 4}, {37, 11113, 4}, {38, 11114, 4}, {39, 11115, 0}, {40, 11116, 0}, {41, 11117, 0},
    {42, 11118, 4}, {44, 11120, 4}, {45, 11121, 4}, {46, 11122, 4}, {47, 11123, 4}, {48, 11130, 4},
    {49, 11131, 4}, {50, 11132, 4}, {51, 11133, 4}, {52, 11127, 4}, {53, 11128, 4}, {56, 11129, 0},
    {57, 11134, 0}, {58, 11135, 0}, {59, 11124, 4}, {60, 11125, 4}, {61, 11126, 0}, {62, 11136, 4},
    {63, 11137, 4}, {64, 4920, 4},  {65, 4745, 4},  {67, 11293, 4}, {68, 11298, 0}, {69, 65201, 1},
    {70, 65202, 1}, {71, 65524, 0}, {72, 11228, 4}, {73, 11227, 4}, {74, 11243, 4}, {75, 31168, 2},
    {76, 6003, 0},  {77, 6002, 0},  {78, 6001, 1},  {79, 6007, 0},  {80, 6008, 4},  {81, 11299, 4},
    {82, 114, 4},   {83, 6011, 4},  {84, 6013, 0},  {85, 6012, 0},  {86, 65398, 4}, {87, 65397, 0},
    {89, 65526, 4}, {90, 31192, 0}, {91, 11278, 4},
};

// A slot that no row fills keeps used false, and Slot then treats its id like one out of range.
struct SFieldSlot {
  bool used = false;
  std::wstring name;
  int type = ANNOTATION_TEXT;
};

// The slots are indexed by field id and typeNames by EAnnotationDataType, so both depend on those
// numbers staying as they are.
struct SFieldTable {
  SFieldSlot slots[kAnnotationFieldCount];
  std::wstring typeNames[5];
};

// Guards the single build of g_table; nothing writes to the table afterwards, so readers need no
// lock.
std::once_flag g_tableOnce;
SFieldTable* g_table = nullptr;

// Builds the table on first use, so the lookups below work even before an item has been
// constructed.
const SFieldTable& Table() {
  BuildAnnotationFieldTable();
  return *g_table;
}

// The one place that checks a field id. Null stands for an id below 0, at 92 or above, or in an
// empty slot such as 43, and the callers turn it into an empty name or the text type.
const SFieldSlot* Slot(int fieldId) {
  if (fieldId < 0 || fieldId >= kAnnotationFieldCount) return nullptr;
  const SFieldSlot& s = Table().slots[fieldId];
  return s.used ? &s : nullptr;
}

// Held for each access to g_formats, because RefreshDataFormats can replace the whole vector while
// other code reads it.
std::mutex g_formatsLock;
std::vector<SDataFormat> g_formats;

// The nine date/time format names, in the order of testing.
const unsigned int kFormatNameIds[9] = {11138, 11139, 11140, 11141, 11142,
                                        11143, 11144, 11145, 11146};

// The plain format of a name index: 0-2 long/medium/short date, 3-5 time, 6-8 date-time.
std::wstring PlainFormat(const SDateFormats& f, int index) {
  // The cases follow the order of kFormatNameIds, so reordering that array means reordering these
  // too. Index 4, for example, is string 11142 and yields the medium time.
  switch (index) {
    case 0:
      return f.longDate;
    case 1:
      return f.mediumDate;
    case 2:
      return f.shortDate;
    case 3:
      return f.longTime;
    case 4:
      return f.mediumTime;
    case 5:
      return f.shortTime;
    case 6:
      return f.longDateTime;
    case 7:
      return f.mediumDateTime;
    default:
      return f.shortDateTime;
  }
}

// The configured default for the kind that the name index belongs to: 0-2 date, 3-5 time, 6 and up
// date-time. Index 4 gives defaultTime. The result may be empty, and ResolveFormat then falls back
// to PlainFormat.
std::wstring DefaultFormat(const SDateFormats& f, int index) {
  if (index < 3) return f.defaultDate;
  if (index < 6) return f.defaultTime;
  return f.defaultDateTime;
}

// Text of blanks alone gives an empty string; the early return is needed because npos would make
// substr throw.
std::wstring Trimmed(const std::wstring& s) {
  const std::size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(L" \t\r\n") - b + 1);
}

}  // namespace

void BuildAnnotationFieldTable() {
  // Callers that arrive during the build wait here until it is done, so none of them can see
  // g_table still null.
  std::call_once(g_tableOnce, [] {
    auto* table = new SFieldTable;  // lives until exit
    for (const SFieldRow& row : kFieldRows) {
      // The row's id indexes the array unchecked, so a new row needs an id below
      // kAnnotationFieldCount.
      SFieldSlot& s = table->slots[row.id];
      s.used = true;
      // Names are cut to 99 characters; shorter ones pass unchanged.
      s.name = AnnotationString(row.stringId).substr(0, 99);
      s.type = row.type;
    }
    for (int t = 0; t < 5; ++t)
      table->typeNames[t] = AnnotationString(11147 + static_cast<unsigned int>(t)).substr(0, 99);
    // Published last, when the slots and type names are complete.
    g_table = table;
  });
}

int GetAnnotationFieldCount() {
  return kAnnotationFieldCount;
}

std::wstring GetAnnotationFieldName(int fieldId) {
  const SFieldSlot* s = Slot(fieldId);
  return s ? s->name : std::wstring();
}

bool HasAnnotationField(int fieldId) {
  return Slot(fieldId) != nullptr;
}

int GetAnnotationFieldDataType(int fieldId) {
  const SFieldSlot* s = Slot(fieldId);
  return s ? s->type : ANNOTATION_TEXT;
}

std::wstring GetAnnotationFieldDataTypeName(int fieldId) {
  // The index stays within the five names: the rows use only types 0, 1, 2 and 4, and an unknown
  // id counts as text (4).
  return Table().typeNames[GetAnnotationFieldDataType(fieldId)];
}

// Builds the new list in a local vector and takes the lock only to swap it in, so readers see
// either the old list or the complete new one. The order of the entries matters, because
// SetFieldId takes the first one of a type as the default format.
void RefreshDataFormats() {
  const SDateFormats f = CDataFactory::Instance().GetDateFormats();
  std::vector<SDataFormat> table;
  auto add = [&](int type, const std::wstring& sample, const std::wstring& format,
                 const std::wstring& name) {
    // The display name is the sample date or time written in the format itself, so the user picks
    // from examples.
    const std::wstring display = FormatUserDate(ParseDateTime(sample.c_str()), format);
    // Drops an entry whose type, display name and format are already listed. With a default date
    // set, the three date calls below all carry that same format, so one entry remains instead of
    // three.
    for (const SDataFormat& e : table)
      if (e.dataType == type && plat::EqualNoCase(e.displayName, display) && e.format == format)
        return;
    table.push_back({type, display, format, name});
  };
  const std::wstring date = L"1/20/2003", time = L"15:30:32", both = L"1/20/2003 15:30:32";
  // The default form's name, when a default form is set.
  auto defaultName = [&](unsigned int longId, unsigned int mediumId,
                         unsigned int shortId) -> std::wstring {
    if (plat::EqualNoCase(f.defaultDateName, L"Long")) return AnnotationString(longId);
    if (plat::EqualNoCase(f.defaultDateName, L"Medium")) return AnnotationString(mediumId);
    if (plat::EqualNoCase(f.defaultDateName, L"Short")) return AnnotationString(shortId);
    return L"";
  };
  const std::wstring dateDefault = defaultName(11138, 11139, 11140);
  const std::wstring timeDefault = defaultName(11141, 11142, 11143);
  const std::wstring bothDefault = defaultName(11144, 11145, 11146);
  // A configured default wins over the entry's own form; an empty one leaves the own form in
  // place. Formats and names are picked separately.
  auto pick = [](const std::wstring& def, const std::wstring& own) {
    return def.empty() ? own : def;
  };
  // Short, medium, long.
  add(1, date, pick(f.defaultDate, f.shortDate), pick(dateDefault, AnnotationString(11140)));
  // With no default date set, the short form above stays first and so becomes the default of a
  // date field.
  add(1, date, pick(f.defaultDate, f.mediumDate), pick(dateDefault, AnnotationString(11139)));
  add(1, date, pick(f.defaultDate, f.longDate), pick(dateDefault, AnnotationString(11138)));
  add(2, time, pick(f.defaultTime, f.shortTime), pick(timeDefault, AnnotationString(11143)));
  add(2, time, pick(f.defaultTime, f.mediumTime), pick(timeDefault, AnnotationString(11142)));
  add(2, time, pick(f.defaultTime, f.longTime), pick(timeDefault, AnnotationString(11141)));
  // Long, medium, short of each kind.
  add(3, both, pick(f.defaultDate, f.longDate), pick(dateDefault, AnnotationString(11138)));
  // Date-time fields are offered date-only and time-only forms as well, before the combined ones.
  add(3, both, pick(f.defaultDate, f.mediumDate), pick(dateDefault, AnnotationString(11139)));
  add(3, both, pick(f.defaultDate, f.shortDate), pick(dateDefault, AnnotationString(11140)));
  add(3, both, pick(f.defaultTime, f.longTime), pick(timeDefault, AnnotationString(11141)));
  add(3, both, pick(f.defaultTime, f.mediumTime), pick(timeDefault, AnnotationString(11142)));
  add(3, both, pick(f.defaultTime, f.shortTime), pick(timeDefault, AnnotationString(11143)));
  add(3, both, pick(f.defaultDateTime, f.longDateTime), pick(bothDefault, AnnotationString(11144)));
  add(3, both, pick(f.defaultDateTime, f.mediumDateTime),
      pick(bothDefault, AnnotationString(11145)));
  add(3, both, pick(f.defaultDateTime, f.shortDateTime),
      pick(bothDefault, AnnotationString(11146)));
  table.push_back({4, AnnotationString(11152), AnnotationString(11152), L""});
  table.push_back({4, AnnotationString(11153), AnnotationString(11154), L""});
  // Six numeric entries, from zero to five decimals: d = 2 is shown as "2" and carries the format
  // "%.2f".
  for (int d = 0; d <= 5; ++d)
    table.push_back({0, std::to_wstring(d), L"%." + std::to_wstring(d) + L"f", L""});
  std::lock_guard<std::mutex> hold(g_formatsLock);
  g_formats = std::move(table);
}

int GetDataFormatCount() {
  std::lock_guard<std::mutex> hold(g_formatsLock);
  return static_cast<int>(g_formats.size());
}

// Returns a copy, since a reference could dangle after the next refresh. The list may also shrink
// between GetDataFormatCount and this call, and an index past the end then gives an empty entry.
SDataFormat GetDataFormat(int index) {
  std::lock_guard<std::mutex> hold(g_formatsLock);
  if (index < 0 || index >= static_cast<int>(g_formats.size())) return {};
  return g_formats[static_cast<std::size_t>(index)];
}

// ---- value forms ----

int ReadSectionInt(Config::IResourceFile* file, const std::wstring& section, const wchar_t* key) {
  const auto v = file->GetValue(section, key);
  if (!v) return 0;
  const std::wstring& s = *v;
  std::size_t i = s.find_first_not_of(L" \t");
  if (i == std::wstring::npos) return 0;
  bool negative = false;
  // Takes one optional sign and steps past it; a minus is remembered and applied after the digits.
  if (s[i] == L'-' || s[i] == L'+') negative = s[i++] == L'-';
  long long n = 0;
  // Stops at the first character that is not a digit, so "12px" gives 12 and "abc" gives 0.
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    n = n * 10 + (s[i] - L'0');
    // Caps the value at one above the largest int, which keeps n from overflowing on long digit
    // runs and still lets -2147483648 through. A positive value is brought down to 2147483647
    // below.
    if (n > 2147483648LL) n = 2147483648LL;
  }
  if (negative) n = -n;
  if (n > 2147483647LL) n = 2147483647LL;
  return static_cast<int>(n);
}

bool ReadSectionBool(Config::IResourceFile* file, const std::wstring& section, const wchar_t* key) {
  const auto v = file->GetValue(section, key);
  // A missing key is false; blanks around the value are removed before the test.
  return v && Config::IsTrueText(Trimmed(*v));
}

unsigned int ReadSectionColor(Config::IResourceFile* file, const std::wstring& section,
                              const wchar_t* key) {
  const auto v = file->GetValue(section, key);
  if (!v) return 0;
  unsigned int n[3] = {0, 0, 0};
  int count = 0;
  for (std::size_t i = 0; i < v->size() && count < 3;) {
    // Every character that is not a digit is a separator, a minus sign included, so "-5" reads as
    // 5.
    if ((*v)[i] < L'0' || (*v)[i] > L'9') {
      ++i;
      continue;
    }
    unsigned long long value = 0;
    // Once the value reaches 1000000 further digits are consumed but not added. This prevents
    // overflow and keeps a long run of digits a single number.
    for (; i < v->size() && (*v)[i] >= L'0' && (*v)[i] <= L'9'; ++i)
      value = value < 1000000 ? value * 10 + static_cast<unsigned>((*v)[i] - L'0') : value;
    // Keeps the low byte only: 300 becomes 44, not 255.
    n[count++] = static_cast<unsigned int>(value & 0xFF);
  }
  // Red goes into the lowest byte: "255,128,0" gives 0x0080FF. Numbers that are absent stay 0.
  return n[0] | (n[1] << 8) | (n[2] << 16);
}

std::wstring ReadSectionText(Config::IResourceFile* file, const std::wstring& section,
                             const wchar_t* key) {
  const auto v = file->GetValue(section, key);
  return v ? *v : std::wstring();
}

// The inverse of ReadSectionColor: 0x0080FF becomes "255,128,0". Bits above the third byte are
// dropped.
std::wstring ColorText(unsigned int color) {
  return std::to_wstring(color & 0xFF) + L"," + std::to_wstring((color >> 8) & 0xFF) + L"," +
         std::to_wstring((color >> 16) & 0xFF);
}

// ---- the item ----

CAnnotation::CAnnotation(int fieldId, int alignment, const std::wstring& fontName, int fontSize,
                         unsigned int textColor, unsigned int backgroundColor, int transparency,
                         bool opaqueTextBackground, bool trackMouse)
    : m_alignment(alignment),
      m_textColorBw(textColor),
      m_backgroundColor(backgroundColor),
      m_backgroundColorBw(backgroundColor),
      m_opaqueTextBackground(opaqueTextBackground),
      m_transparency(transparency),
      m_trackMouse(trackMouse) {
  m_font.faceName = fontName;
  m_font.size = fontSize;
  m_font.color = textColor;
  // Called after the face, size and colour are set, as Load does too.
  m_font.MakeFont(m_font.font);
  BuildAnnotationFieldTable();
  // m_fieldId starts at -1, so even field 0 counts as a change here and gets its default format.
  SetFieldId(fieldId);
}

CAnnotation::CAnnotation() {
  BuildAnnotationFieldTable();
  SetFieldId(0);
}

// Assigns the members directly. Going through SetFieldId would put the field's default format in
// place of the source's own. A new member of the class has to be added here by hand, as well as in
// Load and Save.
cfc::ref<CAnnotation> CAnnotation::CopyOf(const CAnnotation& source) {
  cfc::ref<CAnnotation> copy(new CAnnotation());
  CAnnotation& c = *copy;
  c.m_fieldId = source.m_fieldId;
  c.m_format = source.m_format;
  c.m_formatText = source.m_formatText;
  c.m_alignment = source.m_alignment;
  c.m_font = source.m_font;
  c.m_textColorBw = source.m_textColorBw;
  c.m_backgroundColor = source.m_backgroundColor;
  c.m_backgroundColorBw = source.m_backgroundColorBw;
  c.m_opaqueBackground = source.m_opaqueBackground;
  c.m_opaqueTextBackground = source.m_opaqueTextBackground;
  c.m_transparency = source.m_transparency;
  c.m_trackMouse = source.m_trackMouse;
  c.m_prefix = source.m_prefix;
  c.m_showInSmallWindow = source.m_showInSmallWindow;
  c.m_showOnTooltip = source.m_showOnTooltip;
  return copy;
}

void CAnnotation::SetFieldId(int fieldId) {
  // Setting the same id again must not reset a format the user has chosen.
  if (fieldId == m_fieldId) return;
  m_fieldId = fieldId;
  const int type = GetAnnotationFieldDataType(fieldId);
  if (type == ANNOTATION_NUMERIC) {
    // Numeric fields start with one decimal from this constant, not from the format list, so they
    // work before the first refresh.
    m_format = L"%.1f";
    m_formatText.clear();
  } else if (type == ANNOTATION_TEXT) {
    m_format.clear();
    m_formatText.clear();
  } else {
    // If the list has no entry of this type, the loop ends without a match and the previous format
    // and format text remain.
    std::lock_guard<std::mutex> hold(g_formatsLock);
    for (const SDataFormat& e : g_formats) {
      if (e.dataType != type) continue;
      m_format = e.format;
      m_formatText = e.formatText;
      break;
    }
  }
}

// Looks the format text up among the nine names and replaces m_format with the currently
// configured form, the default of that kind first. Text that matches none of them leaves m_format
// as it was.
void CAnnotation::ResolveFormat() {
  const SDateFormats& f = CDataFactory::Instance().GetDateFormats();
  CTransEngine* engine = CTransEngine::GetInstance();
  AnnotationString(11138);  // the module's texts are in place
  for (int i = 0; i < 9; ++i) {
    if (!engine->MatchesString(m_formatText, kFormatNameIds[i])) continue;
    const std::wstring def = DefaultFormat(f, i);
    m_format = def.empty() ? PlainFormat(f, i) : def;
    return;
  }
}

// Unlike ResolveFormat, this takes the plain form even when a default is configured: the text of
// string 11140 is index 2 and gives shortDate. Other text is stored, but the format stays
// unchanged.
void CAnnotation::SetFormatText(const std::wstring& text) {
  m_formatText = text;
  const SDateFormats& f = CDataFactory::Instance().GetDateFormats();
  for (int i = 0; i < 9; ++i) {
    if (text == AnnotationString(kFormatNameIds[i])) {
      m_format = PlainFormat(f, i);
      return;
    }
  }
}

bool CAnnotation::Load(Config::IResourceFile* file, const std::wstring& section) {
  m_font.faceName = ReadSectionText(file, section, L"FontType");
  m_font.size = ReadSectionInt(file, section, L"FontSize");
  m_font.bold = ReadSectionBool(file, section, L"Bold");
  m_font.italic = ReadSectionBool(file, section, L"Italic");
  m_font.underline = ReadSectionBool(file, section, L"Underline");
  m_font.strikeout = ReadSectionBool(file, section, L"Strikeout");
  m_font.color = ReadSectionColor(file, section, L"Color");
  m_font.MakeFont(m_font.font);
  // Assigned directly, not through SetFieldId, so the field's default format does not come into
  // play. It must be read before the format check below, which depends on the field's data type.
  m_fieldId = ReadSectionInt(file, section, L"type");
  m_formatText = ReadSectionText(file, section, L"format_id");
  m_format = ReadSectionText(file, section, L"format");
  // A numeric field whose stored format fails IsNumericFormat gets kFormatError instead; an empty
  // format is left empty.
  if (!m_format.empty() && GetAnnotationFieldDataType(m_fieldId) == ANNOTATION_NUMERIC &&
      !IsNumericFormat(m_format))
    m_format = kFormatError;
  // Runs after the stored format is read, so a known date or time name overrides it with the
  // current setting, while an unknown name keeps the stored one.
  if (!m_formatText.empty()) ResolveFormat();
  m_alignment = ReadSectionInt(file, section, L"align");
  m_textColorBw = ReadSectionColor(file, section, L"font_color_bw");
  m_backgroundColor = ReadSectionColor(file, section, L"bg_color");
  m_backgroundColorBw = ReadSectionColor(file, section, L"bg_color_bw");
  m_opaqueBackground = ReadSectionBool(file, section, L"opaque_bg");
  m_opaqueTextBackground = ReadSectionBool(file, section, L"opaque_font_bg");
  m_transparency = ReadSectionInt(file, section, L"transparency");
  m_trackMouse = ReadSectionBool(file, section, L"track_mouse");
  m_prefix = ReadSectionText(file, section, L"prefix");
  m_showInSmallWindow = ReadSectionBool(file, section, L"show_in_small_window");
  m_showOnTooltip = ReadSectionBool(file, section, L"show_on_tooltip");
  return true;
}

// The keys and value forms must match those in Load, or a setting is lost on the next read. Empty
// texts are written too.
bool CAnnotation::Save(Config::IResourceFile* file, const std::wstring& section) const {
  auto put = [&](const wchar_t* key, const std::wstring& value) {
    file->SetValue(section, key, value);
  };
  // Flags are stored as "1" or "0" and read back through ReadSectionBool.
  auto flag = [](bool on) { return std::wstring(on ? L"1" : L"0"); };
  put(L"FontType", m_font.faceName);
  put(L"FontSize", std::to_wstring(m_font.size));
  put(L"Bold", flag(m_font.bold));
  put(L"Italic", flag(m_font.italic));
  put(L"Underline", flag(m_font.underline));
  put(L"Strikeout", flag(m_font.strikeout));
  put(L"Color", ColorText(m_font.color));
  put(L"type", std::to_wstring(m_fieldId));
  put(L"format", m_format);
  // Stores the name beside the format, which lets Load follow a later change of the date settings.
  put(L"format_id", m_formatText);
  put(L"align", std::to_wstring(m_alignment));
  put(L"font_color_bw", ColorText(m_textColorBw));
  put(L"bg_color", ColorText(m_backgroundColor));
  put(L"bg_color_bw", ColorText(m_backgroundColorBw));
  put(L"opaque_bg", flag(m_opaqueBackground));
  put(L"opaque_font_bg", flag(m_opaqueTextBackground));
  put(L"transparency", std::to_wstring(m_transparency));
  put(L"track_mouse", flag(m_trackMouse));
  put(L"prefix", m_prefix);
  put(L"show_in_small_window", flag(m_showInSmallWindow));
  put(L"show_on_tooltip", flag(m_showOnTooltip));
  return true;
}
