/*
 * Holds the screen layout of a study: reads it from a control file, answers questions about it and
 * writes it back. Load resets the object, keeps a clone of the file and reads the general values
 * first, because protocols, sections, the palette choice and the placeholders build on them in
 * that order. CReader and CWriter turn section text into typed values and back. Answers that
 * depend on the running program, such as monitors or the cardio grid, come through App(), which
 * uses a default object when no application is installed.
 */
#include "viewer/model/study_layout_data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"

namespace {

IStudyLayoutApplication g_noApplication;
// Not owned: whoever installs an application must keep it alive until another value is set.
std::atomic<IStudyLayoutApplication*> g_application{nullptr};

// Lets callers ask without a null test; with nothing installed the base class gives its default
// answers.
IStudyLayoutApplication& App() {
  IStudyLayoutApplication* app = g_application.load();
  return app ? *app : g_noApplication;
}

constexpr const wchar_t* kGeneral = L"General";
constexpr int kProtocolResource = 36;
constexpr int kPaletteResource = 9;

// The position is the index into m_menus for both LoadGeneral and Save, so the order must match
// the users of that array.
const wchar_t* const kMenuKeys[8] = {L"MainMenu",   L"SeriesPopUp", L"SingleSeriesPopUp",
                                     L"KeyImagesPopUp", L"ToolBarMain", L"ToolBarMes",
                                     L"ToolBarLabels", L"Shortcuts"};
// The position is the number stored in the file: 3 stands for "3X2". A name inserted in the middle
// would change the meaning of saved layouts.
const wchar_t* const kTomtecTilings[] = {L"1X1", L"2X1", L"2X2", L"3X2", L"3X3", L"4X2",
                                         L"4X3", L"4X4", L"5X3", L"5X4", L"6X4"};
// The order differs from the table above: number 2 is "3X1" here and "2X2" there.
const wchar_t* const kEchoTilings[] = {L"1X1", L"2X1", L"3X1", L"2X2",
                                       L"3X2", L"4X2", L"3X3", L"4X3"};
// Entry 0 doubles as the default for unknown texts. Files store the text, while the layout keeps
// the index.
const wchar_t* const kIntegratedModes[] = {L"Latest", L"Latest and Baseline",
                                           L"Previous and Baseline", L"Two year and Baseline"};
const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                  L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

// A window given by width and centre; LoadDefaultCtPalettes turns it into lower and upper bounds.
struct SCtPreset {
  const wchar_t* name;
  int width;
  int centre;
};
const SCtPreset kCtPresets[] = {
    {L"CT_AbdPel_BON", 1500, 100},  {L"CT_AbdPel_LUNG", 1700, -500}, {L"CT_AbdPel_LIVER", 200, 55},
    {L"CT_AbdPel_TIS", 400, 50},    {L"CT_Brain_TIS", 68, 40},       {L"CT_Chest_BON", 1500, 100},
    {L"CT_Chest_TIS", 400, 50},     {L"CT_CHEST_LUNG", 1700, -500},  {L"CT_CSpine_BON", 1500, 450},
    {L"CT_CSpine_TIS", 200, 45},    {L"CT_IAC_BON", 3000, 450},      {L"CT_IAC_TIS", 190, 50},
    {L"CT_LSpine_BON", 1500, 450},  {L"CT_LSpine_TIS", 266, 45},     {L"CT_Neck_BON", 1500, 450},
    {L"CT_Neck_TIS", 300, 45},      {L"CT_Orbit_BON", 4000, 450},    {L"CT_Orbit_TIS", 450, 45},
    {L"CT_Parotid_BON", 3000, -95}, {L"CT_Parotid_TIS", 400, 300},   {L"CT_DSC_BON", 2000, 400},
    {L"CT_Sinus_BON", 2600, 450},   {L"CT_Sinus_TIS", 200, 45},      {L"CT_Subman_BON", 4000, 400},
    {L"CT_Subman_TIS", 400, 40},    {L"CT_Temp_BON", 4000, 300},
};

// ---- value forms

class CReader {
 public:
  // Keeps the section name as a bare pointer and the loader by reference, so both must outlive the
  // reader; string literals are used for the names here.
  CReader(CConfigFileLoader& loader, const wchar_t* section) : m_loader(loader), m_section(section) {}
  std::optional<std::wstring> Text(const wchar_t* key) const { return m_loader.GetValue(m_section, key); }
  bool Has(const wchar_t* key) const { return Text(key).has_value(); }
  std::wstring String(const wchar_t* key) const { return Text(key).value_or(L""); }
  // A missing key and text without a leading number both give 0. Callers that must tell a missing
  // key from a stored 0 ask Has first.
  int Int(const wchar_t* key) const {
    auto v = Text(key);
    return v ? static_cast<int>(std::wcstol(v->c_str(), nullptr, 10)) : 0;
  }
  double Number(const wchar_t* key) const {
    auto v = Text(key);
    return v ? std::wcstod(v->c_str(), nullptr) : 0.0;
  }
  bool Switch(const wchar_t* key) const { return Config::IsTrueText(String(key)); }
  // Only the listed words mean false. A text that is neither true nor one of them gives the
  // default, so "maybe" with default true stays true.
  bool Switch(const wchar_t* key, bool def) const {
    auto v = Text(key);
    if (!v) return def;
    if (Config::IsTrueText(*v)) return true;
    for (const wchar_t* word : {L"no", L"n", L"0", L"-", L"false"})
      if (plat::EqualNoCase(*v, word)) return false;
    return def;
  }
  // A missing key gives a default-constructed identifier.
  Config::SResourceId Resource(const wchar_t* key) const {
    Config::SResourceId id;
    if (auto v = Text(key)) id.FromText(*v);
    return id;
  }

 private:
  CConfigFileLoader& m_loader;
  const wchar_t* m_section;
};

// Writes typed values in the forms CReader understands. The section is created on construction; if
// that fails, the writes do nothing and Ok tells the caller.
class CWriter {
 public:
  CWriter(CConfigFileLoader& loader, const wchar_t* section)
      : m_loader(loader), m_section(section), m_ok(loader.EnsureSection(section)) {}
  void Text(const wchar_t* key, const std::wstring& value) {
    if (m_ok) m_loader.SetValue(m_section, key, value);
  }
  void Int(const wchar_t* key, long value) { Text(key, std::to_wstring(value)); }
  void Switch(const wchar_t* key, bool value) { Text(key, value ? L"1" : L"0"); }
  // Writes six decimals, so 2.5 is stored as "2.500000".
  void Number(const wchar_t* key, double value) { Text(key, plat::Format(L"%f", value)); }
  void Resource(const wchar_t* key, const Config::SResourceId& id) { Text(key, id.ToText(false)); }
  bool Ok() const { return m_ok; }

 private:
  CConfigFileLoader& m_loader;
  const wchar_t* m_section;
  bool m_ok;
};

bool IsDecimal(const std::wstring& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The values of a section in key order; keys that are all decimal numbers in numeric order.
std::vector<std::wstring> SectionValues(CConfigFileLoader& loader, const wchar_t* name) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  if (CControlSection* section = loader.GetSection(name)) {
    const int count = section->GetLineCount();
    for (int i = 0; i < count; ++i) entries.emplace_back(section->GetLineKey(i), section->GetLineValue(i));
  }
  // One key that is not a decimal number keeps the whole section in its own key order.
  const bool numeric = std::all_of(entries.begin(), entries.end(), [](const auto& e) { return IsDecimal(e.first); });
  if (numeric) {
    // Compares the digits without leading zeros, shorter first, so "9" comes before "010" and long
    // keys cannot overflow a number type. A key of zeros becomes empty and sorts first.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const std::size_t la = a.first.find_first_not_of(L'0'), lb = b.first.find_first_not_of(L'0');
      const std::wstring na = la == std::wstring::npos ? L"" : a.first.substr(la);
      const std::wstring nb = lb == std::wstring::npos ? L"" : b.first.substr(lb);
      return na.size() != nb.size() ? na.size() < nb.size() : na < nb;
    });
  }
  std::vector<std::wstring> values;
  for (auto& e : entries) values.push_back(std::move(e.second));
  return values;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = plat::ToLower(c);
  return text;
}

// Accepts both forms of the setting: a leading digit is read as the number Save writes, other text
// is searched for the known phrases. A missing or unknown value gives 2, matching by series order.
int MatchingMode(const std::optional<std::wstring>& value) {
  if (!value) return 2;
  if (!value->empty() && (*value)[0] >= L'0' && (*value)[0] <= L'9')
    return static_cast<int>(std::wcstol(value->c_str(), nullptr, 10));
  const std::wstring text = Lower(*value);
  if (text.find(L"series id number") != std::wstring::npos) return 0;
  if (text.find(L"series id alias") != std::wstring::npos) return 1;
  return 2;
}

std::wstring LayoutTimeName() {
  const plat::TimeParts t = plat::LocalTime();
  // The month becomes a table index; a value outside 1 to 12 falls back to the first name, so the
  // table is not read out of bounds.
  const int month = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
  return plat::Format(L"%02d-%ls-%02d %02d:%02d", t.day, kMonths[month], t.year % 100, t.hour, t.minute);
}

// The number that follows the first occurrence of the word (any case) after the start; false
// when the word is missing.
bool NumberAfter(const std::wstring& upper, const std::wstring& word, std::size_t from, int& number,
                 std::size_t* end = nullptr) {
  // The search is case-sensitive, so text and word must both be in capitals already. In "PR WINDOW
  // 2 COPY 3" the word "COPY" gives 3.
  const std::size_t at = upper.find(word, from);
  if (at == std::wstring::npos) return false;
  number = static_cast<int>(std::wcstol(upper.c_str() + at + word.size(), nullptr, 10));
  if (end) *end = at + word.size();
  return true;
}

// The load-control record for a resource type.
SServerZavazuInfo LoadControlFor(int resourceType) {
  // The type is set on a copy, so the shared load-control record keeps its own.
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  info.resourceType = resourceType;
  return info;
}

}  // namespace

IStudyLayoutApplication* SetStudyLayoutApplication(IStudyLayoutApplication* application) {
  // Returns the application installed before, so that a caller can put it back; null returns App()
  // to the default object.
  return g_application.exchange(application);
}
IStudyLayoutApplication* GetStudyLayoutApplication() {
  return g_application.load();
}

bool IStudyLayoutApplication::ReadHangingProtocol(CHangingProtocol& protocol, CConfigFileLoader& loader) {
  // The default reading; an application can override it to read protocols its own way.
  return protocol.Load(static_cast<Config::IResourceFile*>(&loader));
}

// Splits at each separator and drops empty pieces: "a,,b," with "," gives "a" and "b". An empty
// separator returns the text whole.
std::vector<std::wstring> SplitLayoutText(const std::wstring& text, const std::wstring& separator) {
  std::vector<std::wstring> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) return {text};
  std::wstring marked = text;
  // Each separator, whatever its length, becomes one marker character. The search goes on just
  // after the marker, since the text may have become shorter.
  for (std::size_t at = marked.find(separator); at != std::wstring::npos; at = marked.find(separator, at + 1))
    marked.replace(at, separator.size(), 1, L'\x0003');
  std::size_t start = 0;
  // The comparison includes the end position; after the last piece start is one past it, which
  // ends the loop.
  while (start <= marked.size()) {
    std::size_t end = marked.find(L'\x0003', start);
    if (end == std::wstring::npos) end = marked.size();
    if (end > start) pieces.push_back(marked.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

void SLayoutFont::Load(CBasicControlSection& section) {
  faceName = section.GetData(L"FontType", L"");
  size = section.GetIntData(L"FontSize");
  bold = section.GetBoolData(L"Bold");
  italic = section.GetBoolData(L"Italic");
  underline = section.GetBoolData(L"Underline");
  strikeout = section.GetBoolData(L"Strikeout");
  color = section.GetColorData(L"Color");
}

void SLayoutFont::Save(CBasicControlSection& section) const {
  section.AddEntry(L"FontType", faceName);
  section.AddEntry(L"FontSize", size);
  section.AddEntry(L"Bold", bold ? 1 : 0);
  section.AddEntry(L"Italic", italic ? 1 : 0);
  section.AddEntry(L"Underline", underline ? 1 : 0);
  section.AddEntry(L"Strikeout", strikeout ? 1 : 0);
  // Wrapped so that it is stored as a colour, which Load reads back with GetColorData, and not as
  // a plain number.
  section.AddEntry(L"Color", ControlColor{color});
}

// ---- placeholder records

SPlaceholderRecord::SPlaceholderRecord() = default;
// Starts from empty members and leaves the work to the assignment, which gives the copy its own
// section. Changing one record's section does not touch the other's.
SPlaceholderRecord::SPlaceholderRecord(const SPlaceholderRecord& other) { *this = other; }
SPlaceholderRecord& SPlaceholderRecord::operator=(const SPlaceholderRecord& other) {
  if (this == &other) return *this;
  section = other.section ? other.section->Copy() : nullptr;
  copyNumber = other.copyNumber;
  windowNumber = other.windowNumber;
  seriesKey = other.seriesKey;
  return *this;
}
SPlaceholderRecord::SPlaceholderRecord(SPlaceholderRecord&&) noexcept = default;
SPlaceholderRecord& SPlaceholderRecord::operator=(SPlaceholderRecord&&) noexcept = default;
SPlaceholderRecord::~SPlaceholderRecord() = default;

// ---- the layout

CStudyLayoutData::CStudyLayoutData(CStudyEnvelope* owner) : m_owner(owner) {
  // The name is set after the reset, because the reset assigns a whole new object over this one.
  ResetToDefaults();
  SetName(LayoutTimeName().c_str());
}

CStudyLayoutData::~CStudyLayoutData() = default;

CStudyLayoutData::SKeptLoader::SKeptLoader() = default;
CStudyLayoutData::SKeptLoader::~SKeptLoader() = default;
// Clones the loader, so copied layouts do not share one. This also makes the whole-object
// assignment in ResetToDefaults possible.
CStudyLayoutData::SKeptLoader::SKeptLoader(const SKeptLoader& other)
    : loader(other.loader ? other.loader->Clone() : nullptr) {}
CStudyLayoutData::SKeptLoader& CStudyLayoutData::SKeptLoader::operator=(const SKeptLoader& other) {
  if (this != &other) loader = other.loader ? other.loader->Clone() : nullptr;
  return *this;
}

// Builds a fresh layout and assigns it over this one, keeping owner, identity and tag. It uses the
// two-argument constructor because the public one calls this method and would recurse without end.
void CStudyLayoutData::ResetToDefaults() {
  CStudyLayoutData fresh(nullptr, 0);
  fresh.m_owner = m_owner;
  fresh.m_identity = m_identity;
  fresh.m_tag = m_tag;
  // At least one column, even when the application reports no monitors.
  fresh.m_monitorColumns = std::max(1, App().GetMonitorCount(nullptr));
  *this = fresh;
}

// The defaults of every member, without the application's answers.
CStudyLayoutData::CStudyLayoutData(CStudyEnvelope* owner, int) : m_owner(owner) {
  // The reason this constructor exists is ResetToDefaults; it asks the application nothing and
  // does not reset in turn.
  m_currentPalette.ResetToAuto();
}

// A file name set on the layout wins; otherwise the layout name with ".lay" is used. The argument
// true asks for an empty name.
std::wstring CStudyLayoutData::GetLayoutFileName(bool empty) const {
  if (empty) return {};
  if (!m_layoutFileName.empty()) return m_layoutFileName;
  return GetName() + L".lay";
}

const CSeriesPlaceholder* CStudyLayoutData::FindPlaceholder(const CSequence* series) const {
  // A null series matches nothing, although placeholders without a series hold null themselves.
  for (const CSeriesPlaceholder& p : m_placeholders)
    if (series && p.m_series == series) return &p;
  return nullptr;
}

const CSequenceLayoutData* CStudyLayoutData::GetSequenceLayoutData(int seriesIndex) const {
  return FindStartupGlobalStack(seriesIndex);
}

// Replaces the palette list by the built-in CT windows and marks it as read. The current palette
// is not changed, only its text is refreshed.
void CStudyLayoutData::LoadDefaultCtPalettes() {
  m_palettes.clear();
  for (const SCtPreset& preset : kCtPresets) {
    SPalette palette(0, 255);
    palette.SetManual();
    // "CT_Brain_TIS" has width 68 and centre 40: half is 34, so the window runs from 6 to 74. The
    // widths in the table are all even, so halving loses nothing.
    const int half = preset.width / 2;
    palette.SetWindow(preset.centre - half, preset.centre + half);
    palette.SetName(preset.name);
    // The tag is the position in the list, so it must be taken before the palette is appended.
    palette.SetTag(static_cast<int>(m_palettes.size()));
    m_palettes.push_back(palette);
  }
  // AgreeWithList accepts palette numbers only while this flag is set.
  m_palettesRead = true;
  UpdatePaletteTexts();
}

// Rebuilds the texts derived from the palettes. Code that changes the list or the current palette
// must call this last, or the texts show the old windows.
void CStudyLayoutData::UpdatePaletteTexts() {
  m_windowLevelPresets.clear();
  for (const SPalette& p : m_palettes) m_windowLevelPresets.push_back(p.ToString());
  m_defaultWindowLevel = m_currentPalette.ToString();
}

// ---- the application's answers

plat::ui::Rect CStudyLayoutData::GetMonitorRect(int index) const {
  // Tests for an installed application itself, so without one the result is an empty rectangle.
  return GetStudyLayoutApplication() ? App().GetMonitorRect(index) : plat::ui::Rect{};
}
bool CStudyLayoutData::IsCardioGrid() const {
  return App().IsCardioGrid(m_owner);
}
plat::ui::Size CStudyLayoutData::GetCardioGrid() const {
  plat::ui::Size grid;
  // The application's grid counts only when it reports success; otherwise the default by modality
  // is used.
  if (App().GetCardioGrid(m_owner, grid)) return grid;
  return GetDefaultCardioGrid();
}
plat::ui::Size CStudyLayoutData::GetDefaultCardioGrid() const {
  // One image at a time for modality "XA", and two by two for the others.
  if (plat::EqualNoCase(App().GetStudyModality(m_owner), L"XA")) return {1, 1};
  return {2, 2};
}
int CStudyLayoutData::GetOwnerMonitorCount() const {
  return App().GetMonitorCount(m_owner);
}
int CStudyLayoutData::GetMonitorCount() const {
  return App().GetMonitorCount(nullptr);
}
int CStudyLayoutData::GetMonitorSpan() const {
  // The first test also keeps a zero screen width out of the division. With four columns, a span
  // of 960 on a screen 1920 wide gives 2; a narrow span that rounds to 0 is raised to 1.
  if (m_monitorColumns <= 1 || m_screenWidth == 0) return 1;
  const double span = std::round(static_cast<double>(m_monitorColumns) * m_spanWidth / m_screenWidth);
  return std::max(1, static_cast<int>(span));
}
bool CStudyLayoutData::IsSingleSeries() const {
  return App().IsSingleSeries(m_owner);
}
void CStudyLayoutData::SaveOwnerState(CConfigFileLoader* loader) {
  if (m_owner && loader) App().SaveOwnerState(*m_owner, *loader);
}

// ---- loading

bool CStudyLayoutData::Load(Config::IResourceFile* loader) {
  // A loader of another class becomes null, and the overload below then resets the layout and
  // returns false.
  return Load(dynamic_cast<CConfigFileLoader*>(loader));
}

// Reads the whole layout. The steps depend on each other: the matching mode and palette type from
// LoadGeneral, the protocols and the palette list must be in place before SelectPalette and
// BuildPlaceholders use them.
bool CStudyLayoutData::Load(CConfigFileLoader* loader) {
  // The reset comes before the loader is tested, so a failed load leaves defaults and not the
  // previous layout.
  ResetToDefaults();
  const plat::ui::Size screen = App().GetScreenSize();
  // These values remain after a failed load; on success LoadGeneral puts the file's own size in
  // their place.
  m_screenWidth = screen.cx;
  m_screenHeight = screen.cy;
  if (!loader || !Config::CSerializableResource::Load(loader)) return false;
  if (!loader->HasSection(kGeneral)) return false;
  // The rest is read from this clone, which the layout keeps, so it does not depend on the
  // caller's loader afterwards.
  m_loader.loader = loader->Clone();
  CConfigFileLoader& file = *m_loader.loader;
  LoadGeneral(file);

  // Referenced hanging protocols, then the application's list.
  m_referencedProtocols.clear();
  m_referencedNames.clear();
  m_referencedResources.clear();
  m_secondProtocols.clear();
  m_secondNames.clear();
  m_secondResources.clear();
  // Save ends the list with a comma; the split drops the empty piece after it.
  const std::vector<std::wstring> names = SplitLayoutText(CReader(file, kGeneral).String(L"Referenced HPs"), L",");
  LoadProtocols(names, m_referencedProtocols, m_referencedNames, m_referencedResources);
  if (App().HasApplicationProtocolList())
    LoadProtocols(names, m_secondProtocols, m_secondNames, m_secondResources);

  LoadSections(file);
  // Must follow LoadSections, because a default palette is searched by name in the list read
  // there.
  SelectPalette(file);
  BuildPlaceholders(file);
  if (m_referencedProtocols.empty()) {
    m_referencedNames.clear();
    m_referencedResources.clear();
  } else {
    // Placeholders come from the protocol in this case, so the single-series setting of the file
    // is switched off.
    m_singleApply = false;
  }
  m_wrapToolbar = CReader(file, kGeneral).Switch(L"WrapToolBar");
  UpdatePaletteTexts();
  return true;
}

void CStudyLayoutData::LoadGeneral(CConfigFileLoader& file) {
  const CReader g(file, kGeneral);
  const double version = g.Number(L"Version");
  // A missing version and a stored 0 both count as 1.2.
  m_version = version == 0 ? 1.2f : static_cast<float>(version);
  if (auto name = g.Text(L"Name")) SetName(name->c_str());
  m_grouping = g.Int(L"Grouping flag") != 0;
  m_crossReference = g.Int(L"Cross reference flag") != 0;
  m_synchronization = g.Int(L"Synchronization");
  m_syncWindowLevel = g.Switch(L"Synchronization GWL");
  m_syncFieldOfView = g.Switch(L"Synchronization FOV");
  m_sizeSynchronization = g.Switch(L"Size Synchronization");
  // BuildPlaceholders later chooses the key to match series by from this mode.
  m_seriesMatching = MatchingMode(g.Text(L"Hanging Protocol"));
  // The overlay is on when the key is missing, which is why Has is asked before Int turns a
  // missing key into 0.
  m_overlay = g.Has(L"Overlay") ? g.Int(L"Overlay") != 0 : true;
  m_gui = g.String(L"GUI");
  // An empty or missing menu entry keeps the default from the reset.
  for (int i = 0; i < 8; ++i)
    if (!g.String(kMenuKeys[i]).empty()) m_menus[i] = g.Resource(kMenuKeys[i]);
  m_minSeriesNumber = g.Int(L"Min Series Number");
  m_localizerHandling = g.Int(L"Handling Localizers Inside Series");
  m_representativeFrame = g.Switch(L"DisplayRepresentativeFrame", true);
  m_middleImageNavigator = g.Switch(L"Display Middle Image Navigator", false);
  // The type becomes 0, 1 or 3: a missing key or any other number counts as 3, the palette chosen
  // by name. A stored 2, for instance, is treated as 3.
  m_defaultPaletteType = 3;
  if (g.Has(L"Default GLW type")) {
    const int type = g.Int(L"Default GLW type");
    m_defaultPaletteType = type == 0 || type == 1 ? type : 3;
  }
  // Type 3 needs a name; without the key it falls back to 0, automatic.
  if (g.Has(L"Default GLW"))
    m_defaultPaletteName = g.Resource(L"Default GLW");
  else if (m_defaultPaletteType == 3)
    m_defaultPaletteType = 0;
  int columns = 0, rows = 0;
  // "2, 1" gives two columns and one row. A result below 1 covers both text without a number and
  // empty text, and ends as one by one.
  if (std::swscanf(g.String(L"MonitorConfig").c_str(), L"%d, %d", &columns, &rows) < 1) columns = 0;
  if (columns == 0) {
    columns = 1;
    rows = 1;
  }
  m_monitorColumns = columns;
  m_monitorRows = rows;
  m_screenWidth = g.Int(L"Screen Width");
  m_screenHeight = g.Int(L"Screen Height");
  m_toolbarPosition = g.Int(L"ToolBarPos");
  // Stored 0 and a missing key look the same here, and both give position 2.
  if (m_toolbarPosition == 0) m_toolbarPosition = 2;
  m_cineToolbar = g.Int(L"CineToolbar Display");
  m_matchingString = g.String(L"Matching String");
  m_loadByLocation = g.Switch(L"Load by location");
  m_advancedPetCt = g.Switch(L"Advanced Pet/CT");
  m_scAtEnd = g.Switch(L"SC at End");
  m_interSeriesScrolling = g.Switch(L"Inter-Series Scrolling");
  m_colorScheme = L"Default";
  m_defaultColorScheme = true;
  m_autoColorScheme = g.Switch(L"Auto Patient Folder Color Scheme", false);
  m_renderMissingLocalizers = g.Int(L"Render Missing Localizers");
  m_autoLesions = g.Switch(L"Auto load and map lesions");
  m_registerPrior = g.Switch(L"Register prior exam", false);
  m_registerSyncPrior = g.Switch(L"Register and sync prior exam", false);
  m_globalStackOnStart = g.Switch(L"Global Stack on start");
  // A missing key keeps the default from the reset; Save writes the key only for rates from 0 up.
  if (g.Has(L"Cine Rate")) m_cineRate = g.Int(L"Cine Rate");
  m_defaultPrintPage = g.Resource(L"Default PP Template");
  m_defaultPrintScreen = g.Resource(L"Default PP Template PrintScreen");
}

// Fetches all named protocols with one request and appends those that can be read. The three
// output lists grow together, so the same index means the same protocol in each.
void CStudyLayoutData::LoadProtocols(const std::vector<std::wstring>& names,
                                     std::vector<CHangingProtocol>& protocols,
                                     std::vector<std::wstring>& protocolNames,
                                     std::vector<Config::SResourceId>& resources) {
  if (names.empty()) return;
  std::vector<Config::SResourceId> ids;
  std::wstring joined;
  for (const std::wstring& name : names) {
    Config::SResourceId id;
    id.SetName(name.c_str());
    id.scope = Config::RESOURCE_SCOPE_UNKNOWN;
    // The names are joined by commas into one request; ids keeps the same order to match the
    // answers below.
    joined += (joined.empty() ? L"" : L",") + id.escapedName;
    ids.push_back(id);
  }
  CCachedControlFileLoader cached(LoadControlFor(kProtocolResource));
  CControlFileList list;
  cached.LoadControlFileList(CResStore::FormatResourceRequestForType(kProtocolResource, false, 5, joined), list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Takes over the loader before any test, so the skipped ones are released as well.
    std::unique_ptr<CConfigFileLoader> one(list[i]);
    // Answers are matched to the requested names by position, and surplus answers are ignored.
    if (i >= ids.size()) continue;
    CHangingProtocol protocol;
    if (!App().ReadHangingProtocol(protocol, *one)) continue;
    std::wstring name = one->GetName();
    // The name inside the protocol is preferred; the loader's name serves when that is missing or
    // empty.
    const std::wstring general = one->GetValue(L"GENERAL", L"Name").value_or(L"");
    if (!general.empty()) name = general;
    protocol.m_name = name;
    protocols.push_back(protocol);
    protocolNames.push_back(name);
    resources.push_back(ids[i]);
  }
}

// Appends the palettes the file names by reference to those already in the list, so it must run
// after "GL Window List" is read: with three palettes present the first one added gets tag 3.
void CStudyLayoutData::LoadNamedPalettes(CConfigFileLoader& file) {
  std::vector<Config::SResourceId> ids;
  std::wstring joined;
  for (const std::wstring& value : SectionValues(file, L"GLW Names")) {
    Config::SResourceId id;
    // A bad entry is left out of both the request and ids, which keeps the positions of the two in
    // step.
    if (!id.FromText(value) || id.IsNameEmpty()) continue;
    joined += (joined.empty() ? L"" : L",") + id.escapedName;
    ids.push_back(id);
  }
  // Without a usable name no request is sent.
  if (ids.empty()) return;
  CCachedControlFileLoader cached(LoadControlFor(kPaletteResource));
  CControlFileList list;
  cached.LoadControlFileList(CResStore::FormatResourceRequestForType(kPaletteResource, false, 5, joined), list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::unique_ptr<CConfigFileLoader> one(list[i]);
    if (i >= ids.size()) continue;
    SPalette palette(0, 255);
    if (!palette.Load(one.get())) continue;
    palette.SetTag(static_cast<int>(m_palettes.size()));
    m_palettes.push_back(palette);
  }
}

// Reads the sections other than the general one. Most missing values end as 0, false or empty;
// where a default must survive, Has is asked first.
void CStudyLayoutData::LoadSections(CConfigFileLoader& file) {
  // Single series and cardio grid.
  const CReader single(file, L"SINGLE_SERIES");
  m_singleApply = file.HasSection(L"SINGLE_SERIES") && single.Switch(L"Apply");
  m_singleAuto = single.Switch(L"Auto");
  m_singleColumns = single.Int(L"Columns");
  m_singleRows = single.Int(L"Rows");
  m_singleActivePage = single.Int(L"Active page");
  const CReader g(file, kGeneral);
  // Columns and rows are looked at only if the file also has this key.
  if (g.Has(L"Apply Cardio")) {
    m_applyCardio = g.Switch(L"Apply Cardio");
    if (g.Has(L"Cardio Columns")) {
      const int columns = g.Int(L"Cardio Columns"), rows = g.Int(L"Cardio Rows");
      // The grid needs both numbers; a 0 in either leaves it to the default below.
      if (columns != 0 && rows != 0) m_cardioGrid = plat::ui::Size{columns, rows};
    }
    // The cardio grid and the single-series display exclude each other, and the cardio grid wins.
    if (*m_applyCardio) m_singleApply = false;
  }
  // Filled here at the latest, so the grid has a value after a load.
  if (!m_cardioGrid) m_cardioGrid = GetDefaultCardioGrid();

  // Colour tables, palettes, print templates.
  m_colorTables = SectionValues(file, L"Color Tables");
  m_colorTablesRead = file.HasSection(L"Color Tables");
  m_palettes.clear();
  for (const std::wstring& text : SectionValues(file, L"GL Window List")) {
    SPalette palette(0, 255);
    palette.FromString(text);
    // Tags number the palettes in file order from 0, the same numbers AgreeWithList uses as
    // positions.
    palette.SetTag(static_cast<int>(m_palettes.size()));
    m_palettes.push_back(palette);
  }
  // The presence of the section counts, so an empty list is also a list that was read.
  m_palettesRead = file.HasSection(L"GL Window List");
  // Palettes given by name follow those written out in full, and their section alone is enough to
  // mark the list as read.
  if (App().LoadsNamedResources()) {
    LoadNamedPalettes(file);
    if (file.HasSection(L"GLW Names")) m_palettesRead = true;
    m_printTemplates.clear();
    m_printTemplateSets.clear();
    // The numbered form that Save writes is tried first; if it is missing or empty, the section's
    // keys are taken as the names.
    if (!file.GetNumberedList(m_printTemplates, L"PRINT_TEMPLATES") || m_printTemplates.empty())
      file.GetKeyList(m_printTemplates, L"PRINT_TEMPLATES");
    if (!file.GetNumberedList(m_printTemplateSets, L"PRINT_TEMPLATE_SET") || m_printTemplateSets.empty())
      file.GetKeyList(m_printTemplateSets, L"PRINT_TEMPLATE_SET");
  }

  const CReader window(file, L"Default Window");
  m_defaultWindow[0] = window.Int(L"X");
  m_defaultWindow[1] = window.Int(L"Y");
  m_defaultWindow[2] = window.Int(L"Size");
  // Without this section the font keeps its defaults and the flag stays unset.
  if (CControlSection* font = file.GetSection(L"Overlay Font")) {
    m_overlayFont.Load(*font);
    m_overlayFontRead = true;
  }
  m_lineThickness = CReader(file, L"Overlay").Int(L"Line Thickness");
  // A missing or zero thickness becomes 1.
  if (m_lineThickness == 0) m_lineThickness = 1;

  const CReader fssc(file, L"FSSC");
  m_useFastSc = fssc.Switch(L"Use");
  m_fastScMinImages = fssc.Int(L"MinImgCnt");
  m_fastScParams.Parse(fssc.String(L"Params"));

  const CReader integration(file, L"Integration");
  m_integrationType = integration.String(L"Type");
  m_passScToIntegrated = integration.Switch(L"Pass SC images to Halvorn");
  m_integratedPriorsMode = 0;
  const std::wstring mode = integration.String(L"Halvorn Priors Mode");
  // Starts at 1 because 0, the text "Latest", is already set and also stands for unknown texts.
  for (int i = 1; i < 4; ++i)
    if (plat::EqualNoCase(mode, kIntegratedModes[i])) m_integratedPriorsMode = i;
  m_focusIntegrated = integration.Switch(L"Set Focus to Integrated Viewer", false);

  const CReader oqa(file, L"Oqa");
  static const std::pair<const wchar_t*, int> kPriorModes[] = {
      {L"Flex Configuration", 1}, {L"None", 0},     {L"All", 2},    {L"Two year and Baseline", 6},
      {L"Latest and Baseline", 5}, {L"Baseline", 4}, {L"Latest", 3}};
  m_priorsMode = 0;
  const std::wstring priors = oqa.String(L"Number_of_Priors");
  // An unknown or missing text leaves mode 0, the same as "None".
  for (const auto& [text, code] : kPriorModes) {
    if (plat::EqualNoCase(priors, text)) {
      m_priorsMode = code;
      break;
    }
  }
  // Only the flexible mode has its numbers in the file; the fixed modes get theirs from the switch
  // below.
  if (m_priorsMode == 1) {
    m_priorsCheck = oqa.Int(L"Priors_Check");
    m_priorNumberCheck = oqa.Int(L"PRIOR_No_Check");
    m_wantReturn = oqa.Int(L"Want_Return");
    m_priorsYears = oqa.String(L"Priors_Years");
    m_priorCounter = oqa.String(L"Prior_Counter");
  }
  // Writes the fixed choices out in the fields of the flexible mode. "Latest and Baseline" has
  // code 5 and becomes want-return 1, number check 1 and counter "2".
  switch (m_priorsMode) {
    case 3:
      m_priorNumberCheck = 1;
      m_priorCounter = L"1";
      break;
    case 4:
      m_wantReturn = 1;
      break;
    case 5:
      m_wantReturn = 1;
      m_priorNumberCheck = 1;
      m_priorCounter = L"2";
      break;
    case 6:
      m_priorsCheck = 1;
      m_priorsYears = L"2";
      m_wantReturn = 1;
      break;
    default:
      break;
  }
  // The written-out choices continue as mode 1. Save therefore stores them as "Flex Configuration"
  // with their numbers, and the next load gives the same values.
  if (m_priorsMode >= 3) m_priorsMode = 1;

  const CReader cath(file, L"Cath Settings");
  if (cath.Has(L"Edge Enhancement setting for Arcbeam images"))
    m_edgeEnhancement = cath.Switch(L"Edge Enhancement setting for Arcbeam images");

  const CReader tomtec(file, L"Tomtec Settings");
  // A missing or negative number changes nothing. For the first table 4 gives "3X3"; a number
  // beyond the table is kept, but the text stays as it was.
  auto tiling = [](const CReader& r, const wchar_t* key, int& index, std::wstring& text,
                   const wchar_t* const* names, int count) {
    if (!r.Has(key)) return;
    const int value = r.Int(key);
    if (value < 0) return;
    index = value;
    if (value < count) text = names[value];
  };
  if (tomtec.Has(L"DirectMeasurementUpdate")) m_tomtecDirectUpdate = tomtec.Switch(L"DirectMeasurementUpdate");
  // The last argument must equal the length of the table, since it is the bound for reading it.
  tiling(tomtec, L"ScreenTiling", m_tomtecTiling, m_tomtecTilingText, kTomtecTilings, 11);
  if (tomtec.Has(L"EnableICAEL")) m_tomtecIcael = tomtec.Switch(L"EnableICAEL");
  if (tomtec.Has(L"ShowOriginalPixelSize")) m_tomtecOriginalSize = tomtec.Switch(L"ShowOriginalPixelSize");
  // The file holds a switch: true is "cm" and false is "mm". Save turns the text back into the
  // same switch.
  if (tomtec.Has(L"MeasurementUnit")) m_tomtecUnit = tomtec.Switch(L"MeasurementUnit") ? L"cm" : L"mm";
  tiling(tomtec, L"ScreenTilingForCath", m_tomtecCathTiling, m_tomtecCathTilingText, kTomtecTilings, 11);
  if (tomtec.Has(L"ShowOriginalPixelSizeForCath"))
    m_tomtecCathOriginalSize = tomtec.Switch(L"ShowOriginalPixelSizeForCath");

  const CReader echo(file, L"Sonavek Settings");
  if (echo.Has(L"DirectMeasurementUpdate")) m_echoDirectUpdate = echo.Switch(L"DirectMeasurementUpdate");
  tiling(echo, L"ScreenTiling", m_echoTiling, m_echoTilingText, kEchoTilings, 8);
  if (echo.Has(L"RestrictToNorvale")) m_echoRestrict = echo.Switch(L"RestrictToNorvale");
  if (echo.Has(L"NotifyMorePriors")) m_echoNotifyPriors = echo.Switch(L"NotifyMorePriors");
  if (echo.Has(L"NoOfPriors") && echo.Int(L"NoOfPriors") >= 0) {
    m_echoPriors = echo.Int(L"NoOfPriors");
    // The text follows the number only up to 10.
    if (m_echoPriors <= 10) m_echoPriorsText = std::to_wstring(m_echoPriors);
  }
}

// Brings a palette in line with the list entry of its number. With the same name the entry is
// copied whole; with another name the palette keeps its values and becomes manual. A number
// outside the list, or a list not read, gives an automatic palette and number -1.
void CStudyLayoutData::AgreeWithList(SPalette& palette, int& number) const {
  if (number >= 0 && number < static_cast<int>(m_palettes.size()) && m_palettesRead) {
    const SPalette& entry = m_palettes[static_cast<std::size_t>(number)];
    if (!plat::EqualNoCase(palette.GetName(), entry.GetName())) {
      palette.SetManual();
    } else {
      palette = entry;
    }
  } else {
    palette.ResetToAuto();
    number = -1;
  }
}

// Chooses the current palette: the text under "GL window" wins, and only without it does the
// default type decide. Type 1 gives a manual palette, type 3 one by name and type 0 an automatic
// one.
void CStudyLayoutData::SelectPalette(CConfigFileLoader& file) {
  const CReader g(file, kGeneral);
  m_currentPalette.ResetToAuto();
  m_currentPaletteNumber = -1;
  // The number stays -1 on this path, so the list check at the end leaves the palette as the text
  // describes it.
  if (auto text = g.Text(L"GL window")) m_currentPalette.FromString(*text);
  if (!g.Has(L"GL window")) {
    m_currentPalette.ResetToAuto();
    if (m_defaultPaletteType == 1) {
      m_currentPalette.SetManual();
    } else if (m_defaultPaletteType == 3) {
      auto findByName = [&]() -> int {
        for (std::size_t i = 0; i < m_palettes.size(); ++i)
          if (*m_palettes[i].GetIdentity() == m_defaultPaletteName) return static_cast<int>(i);
        return -1;
      };
      int found = findByName();
      if (found >= 0) {
        m_currentPaletteNumber = found;
        // Only the identity is taken here; AgreeWithList at the end compares the names and can
        // then copy the whole entry.
        m_currentPalette.CopyIdentity(*m_palettes[static_cast<std::size_t>(found)].GetIdentity());
      } else if (!m_defaultPaletteName.IsNameEmpty()) {
        m_currentPalette.CopyIdentity(m_defaultPaletteName);
        CCachedControlFileLoader named(LoadControlFor(kPaletteResource));
        const std::wstring request = CResStore::FormatResourceRequestForType(
            kPaletteResource, false, m_defaultPaletteName.scope, m_defaultPaletteName.escapedName);
        // No request is made when the transport kind is 0; the palette then has just the name it
        // was given.
        if (CResStore::GetLoadCtrl().transportKind != 0 && named.LoadControlFile(request, false, true) &&
            m_currentPalette.Load(&named)) {
          // Set again after Load, so the palette has the requested identity whatever the file
          // contained.
          m_currentPalette.CopyIdentity(m_defaultPaletteName);
          found = findByName();
          if (found < 0) {
            // The loaded palette joins the list at its end: with five palettes present it gets
            // number and tag 5.
            m_currentPaletteNumber = static_cast<int>(m_palettes.size());
            m_currentPalette.SetTag(m_currentPaletteNumber);
            m_palettes.push_back(m_currentPalette);
          } else {
            m_currentPaletteNumber = found;
          }
        }
      }
      // Nothing was found for the name, so the type is set back to match the automatic palette.
      if (m_currentPaletteNumber < 0 && m_currentPalette.kind == SPalette::AUTOMATIC)
        m_defaultPaletteType = 0;
    }
  }
  if (m_currentPaletteNumber >= 0) AgreeWithList(m_currentPalette, m_currentPaletteNumber);
}

// Fills the placeholders from the first referenced protocol or, when none was read, from the
// file's "PR WINDOW" sections. The two sources are not mixed.
void CStudyLayoutData::BuildPlaceholders(CConfigFileLoader& file) {
  m_placeholders.clear();
  if (!m_referencedProtocols.empty()) {
    m_currentProtocol = m_referencedProtocols.front();
    for (CSeriesPlaceholder& source : m_currentProtocol.m_placeholders) {
      CSeriesPlaceholder placeholder = source;
      // The record repeats the window and copy numbers of the placeholder, as in the branch that
      // reads sections.
      placeholder.m_record.windowNumber = source.m_windowNumber;
      placeholder.m_record.copyNumber = source.m_copyNumber;
      m_placeholders.push_back(placeholder);
    }
    // The protocol's navigator placement is skipped only if it does not place the navigator itself
    // and the layout is set to keep its own.
    if (m_currentProtocol.m_placesNavigator || !m_keepNavigator)
      m_navigatorPlacement = m_currentProtocol.m_navigatorPlacement;
    return;
  }
  const std::wstring prefix = L"PR WINDOW";
  const int count = file.GetSectionCount();
  for (int i = 0; i < count; ++i) {
    CBasicControlSection* section = file.GetSection(i);
    if (!section) continue;
    std::wstring upper = section->GetName();
    // Only this copy is put in capitals, for the prefix test and for NumberAfter, which searches
    // for "COPY"; the section keeps its name.
    for (wchar_t& c : upper) c = plat::ToUpper(c);
    if (upper.compare(0, prefix.size(), prefix) != 0) continue;
    CSeriesPlaceholder placeholder;
    // "PR Window 2 Copy 1" gives window number 2, copy flag 1 and copy number 1. Without the word
    // "Copy" the flag and number keep their defaults.
    placeholder.m_windowNumber = static_cast<int>(std::wcstol(upper.c_str() + prefix.size(), nullptr, 10));
    int copy = 0;
    if (NumberAfter(upper, L"COPY", prefix.size(), copy)) {
      placeholder.m_copyFlag = 1;
      placeholder.m_copyNumber = copy;
    }
    placeholder.m_record.windowNumber = placeholder.m_windowNumber;
    placeholder.m_record.copyNumber = placeholder.m_copyNumber;
    // The record owns a copy of the section and so does not depend on the loader.
    placeholder.m_record.section = section->Copy();
    const wchar_t* key = m_seriesMatching == 0   ? L"series id number"
                         : m_seriesMatching == 1 ? L"series id alias"
                                                 : L"Series order";
    // Stored in lower case so that it can be compared regardless of the file's spelling.
    placeholder.m_record.seriesKey = Lower(section->GetData(key, L""));
    placeholder.m_layoutData.m_rect = plat::ui::Rect{0, 0, 256, 256};
    m_placeholders.push_back(std::move(placeholder));
  }
}

// Reloads just the palettes and, where named resources are used, the print templates. Unlike Load
// it does not reset the layout, so the other settings stay, and the loader is checked before any
// palette is dropped.
bool CStudyLayoutData::LoadWindowPalettes(CConfigFileLoader* loader) {
  if (!loader || !loader->HasSection(kGeneral)) return false;
  if (!Config::CSerializableResource::Load(loader)) return false;
  const CReader g(*loader, kGeneral);
  m_defaultPaletteType = 3;
  // The same rules as in LoadGeneral: 0 and 1 are kept, everything else is 3, and 3 without a name
  // becomes 0.
  if (g.Has(L"Default GLW type")) {
    const int type = g.Int(L"Default GLW type");
    m_defaultPaletteType = type == 0 || type == 1 ? type : 3;
  }
  if (g.Has(L"Default GLW"))
    m_defaultPaletteName = g.Resource(L"Default GLW");
  else if (m_defaultPaletteType == 3)
    m_defaultPaletteType = 0;
  m_palettes.clear();
  for (const std::wstring& text : SectionValues(*loader, L"GL Window List")) {
    SPalette palette(0, 255);
    palette.FromString(text);
    palette.SetTag(static_cast<int>(m_palettes.size()));
    m_palettes.push_back(palette);
  }
  m_palettesRead = loader->HasSection(L"GL Window List");
  if (App().LoadsNamedResources()) {
    LoadNamedPalettes(*loader);
    m_printTemplates.clear();
    m_printTemplateSets.clear();
    if (!loader->GetNumberedList(m_printTemplates, L"PRINT_TEMPLATES") || m_printTemplates.empty())
      loader->GetKeyList(m_printTemplates, L"PRINT_TEMPLATES");
    if (!loader->GetNumberedList(m_printTemplateSets, L"PRINT_TEMPLATE_SET") || m_printTemplateSets.empty())
      loader->GetKeyList(m_printTemplateSets, L"PRINT_TEMPLATE_SET");
  }
  // Comes after the lists are filled, since the default palette is searched in them; the texts
  // follow last.
  SelectPalette(*loader);
  UpdatePaletteTexts();
  return true;
}

// ---- saving

bool CStudyLayoutData::Save(Config::IResourceFile* loader) {
  // A loader of another class becomes null, for which the overload returns false without writing.
  return Save(dynamic_cast<CConfigFileLoader*>(loader));
}

// Writes the layout into the given loader. Keys and sections not named here stay as they are;
// lists are removed before they are written, so that a shorter list leaves no old entries behind.
bool CStudyLayoutData::Save(CConfigFileLoader* loader) {
  if (!loader) return false;
  CConfigFileLoader& file = *loader;
  {
    CWriter g(file, kGeneral);
    g.Number(L"Version", m_version);
    g.Text(L"Name", GetName());
    // Written as a number, which MatchingMode recognises by its leading digit.
    g.Int(L"Hanging Protocol", m_seriesMatching);
    g.Switch(L"Grouping flag", m_grouping);
    g.Switch(L"Cross reference flag", m_crossReference);
    g.Int(L"Synchronization", m_synchronization);
    g.Switch(L"Synchronization GWL", m_syncWindowLevel);
    g.Switch(L"Synchronization FOV", m_syncFieldOfView);
    g.Switch(L"Size Synchronization", m_sizeSynchronization);
    g.Switch(L"Overlay", m_overlay);
    g.Int(L"Screen Width", m_screenWidth);
    g.Int(L"Screen Height", m_screenHeight);
    g.Text(L"GUI", m_gui);
    g.Int(L"ToolBarPos", m_toolbarPosition);
    g.Int(L"CineToolbar Display", m_cineToolbar);
    g.Text(L"Matching String", m_matchingString);
    g.Switch(L"Load by location", m_loadByLocation);
    g.Switch(L"Advanced Pet/CT", m_advancedPetCt);
    g.Switch(L"SC at End", m_scAtEnd);
    g.Switch(L"Inter-Series Scrolling", m_interSeriesScrolling);
    g.Resource(L"Default PP Template", m_defaultPrintPage);
    g.Resource(L"Default PP Template PrintScreen", m_defaultPrintScreen);
    g.Text(L"Patient Folder Color Scheme", m_colorScheme);
    g.Switch(L"Auto Patient Folder Color Scheme", m_autoColorScheme);
    g.Int(L"Render Missing Localizers", m_renderMissingLocalizers);
    g.Switch(L"Auto load and map lesions", m_autoLesions);
    g.Switch(L"Register prior exam", m_registerPrior);
    g.Switch(L"Register and sync prior exam", m_registerSyncPrior);
    // The form must match the pattern LoadGeneral scans: two columns and one row are written "2,
    // 1".
    g.Text(L"MonitorConfig", plat::Format(L"%ld, %ld", static_cast<long>(m_monitorColumns),
                                          static_cast<long>(m_monitorRows)));
    for (int i = 0; i < 8; ++i) g.Resource(kMenuKeys[i], m_menus[i]);
    g.Resource(L"Default GLW", m_defaultPaletteName);
    g.Int(L"Default GLW type", m_defaultPaletteType);
    // Because this key is written each time, loading a saved layout takes the palette from this
    // text before looking at the default name.
    g.Text(L"GL window", m_currentPalette.ToString());
    g.Int(L"Min Series Number", m_minSeriesNumber);
    g.Int(L"Handling Localizers Inside Series", m_localizerHandling);
    g.Switch(L"DisplayRepresentativeFrame", m_representativeFrame);
    g.Switch(L"Display Middle Image Navigator", m_middleImageNavigator);
    // Written only while the cardio grid is in use; otherwise such keys already in the file are
    // left alone.
    if (IsCardioGrid()) {
      const plat::ui::Size grid = GetCardioGrid();
      g.Switch(L"Apply Cardio", GetCardioApply());
      g.Int(L"Cardio Columns", grid.cx);
      g.Int(L"Cardio Rows", grid.cy);
    }
    g.Switch(L"Global Stack on start", m_globalStackOnStart);
    // A negative rate means that none is set, and the key is not written.
    if (m_cineRate >= 0) g.Int(L"Cine Rate", m_cineRate);
    g.Switch(L"WrapToolBar", m_wrapToolbar);
    if (m_referencedNames.empty()) {
      // Without the removal, protocols dropped from the layout would return from a file that was
      // saved before.
      file.RemoveKey(kGeneral, L"Referenced HPs");
    } else {
      std::wstring names;
      // Each name is followed by a comma, so "A" and "B" become "A,B,"; SplitLayoutText ignores
      // the empty end.
      for (const std::wstring& name : m_referencedNames) names += name + L",";
      g.Text(L"Referenced HPs", names);
    }
  }
  {
    CWriter single(file, L"SINGLE_SERIES");
    // Stores the application's present answer and not the value read by Load.
    single.Switch(L"Apply", IsSingleSeries());
    single.Switch(L"Auto", m_singleAuto);
    single.Int(L"Columns", m_singleColumns);
    single.Int(L"Rows", m_singleRows);
    single.Int(L"Active page", m_singleActivePage);
  }
  {
    CWriter window(file, L"Default Window");
    window.Int(L"Size", m_defaultWindow[2]);
    window.Int(L"X", m_defaultWindow[0]);
    window.Int(L"Y", m_defaultWindow[1]);
  }
  if (!m_colorTables.empty()) {
    // Removed first because the new entries overwrite only their own keys. An empty table list
    // leaves the section as it is.
    file.RemoveSection(L"Color Tables");
    CWriter tables(file, L"Color Tables");
    for (std::size_t i = 0; i < m_colorTables.size(); ++i)
      tables.Text(std::to_wstring(i).c_str(), m_colorTables[i]);
  }
  // An empty palette list leaves both palette sections of the file untouched.
  if (!m_palettes.empty()) {
    file.RemoveSection(L"GL Window List");
    file.RemoveSection(L"GLW Names");
    // From this level on, palettes can be stored by reference; below it they are written out in
    // full.
    const bool server = App().GetResourceProtocolLevel() >= 3;
    CWriter list(file, L"GL Window List");
    for (std::size_t i = 0; i < m_palettes.size(); ++i) {
      SPalette palette = m_palettes[i];
      // The index runs over both sections, so each may have gaps; readers use only the order of
      // the keys. Palette 7 gets the key "007" in the padded form.
      const std::wstring key = server ? plat::Format(L"%03d", static_cast<int>(i)) : std::to_wstring(i);
      // A reference needs a name and a scope. A palette lacking either is written in full, since
      // it could not be found again.
      if (server && !palette.GetIdentity()->IsNameEmpty() && palette.GetIdentity()->HasScope()) {
        CWriter(file, L"GLW Names").Resource(key.c_str(), *palette.GetIdentity());
      } else {
        // Changes only the local copy. Tags are given anew by position when the list is loaded.
        palette.SetTag(0);
        list.Text(key.c_str(), palette.ToString());
      }
    }
  }
  file.RemoveSection(L"PRINT_TEMPLATES");
  file.SetNumberedList(m_printTemplates, L"PRINT_TEMPLATES");
  file.RemoveSection(L"PRINT_TEMPLATE_SET");
  file.SetNumberedList(m_printTemplateSets, L"PRINT_TEMPLATE_SET");
  SaveOwnerState(&file);
  // The section must exist before it can be fetched, so a file without one gets it here.
  if (file.EnsureSection(L"Overlay Font"))
    if (CControlSection* font = file.GetSection(L"Overlay Font")) m_overlayFont.Save(*font);
  CWriter(file, L"Overlay").Int(L"Line Thickness", m_lineThickness);
  {
    CWriter fssc(file, L"FSSC");
    fssc.Switch(L"Use", m_useFastSc);
    fssc.Int(L"MinImgCnt", m_fastScMinImages);
    fssc.Text(L"Params", m_fastScParams.Format());
  }
  {
    CWriter integration(file, L"Integration");
    integration.Text(L"Type", m_integrationType);
    integration.Switch(L"Pass SC images to Halvorn", m_passScToIntegrated);
    // The index is checked before the table is read; anything outside 0 to 3 is written as the
    // first text.
    integration.Text(L"Halvorn Priors Mode",
                     kIntegratedModes[m_integratedPriorsMode >= 0 && m_integratedPriorsMode < 4 ? m_integratedPriorsMode : 0]);
    integration.Switch(L"Set Focus to Integrated Viewer", m_focusIntegrated);
  }
  {
    CWriter oqa(file, L"Oqa");
    // Three texts are enough, because Load turns the fixed choices into mode 1 and their numbers
    // follow in the next keys.
    oqa.Text(L"Number_of_Priors", m_priorsMode == 1 ? L"Flex Configuration" : m_priorsMode == 2 ? L"All" : L"None");
    oqa.Int(L"Priors_Check", m_priorsCheck);
    oqa.Int(L"PRIOR_No_Check", m_priorNumberCheck);
    oqa.Int(L"Want_Return", m_wantReturn);
    oqa.Text(L"Priors_Years", m_priorsYears);
    oqa.Text(L"Prior_Counter", m_priorCounter);
  }
  CWriter(file, L"Cath Settings").Switch(L"Edge Enhancement setting for Arcbeam images", m_edgeEnhancement);
  {
    CWriter tomtec(file, L"Tomtec Settings");
    tomtec.Switch(L"DirectMeasurementUpdate", m_tomtecDirectUpdate);
    tomtec.Int(L"ScreenTiling", m_tomtecTiling);
    tomtec.Switch(L"EnableICAEL", m_tomtecIcael);
    tomtec.Switch(L"ShowOriginalPixelSize", m_tomtecOriginalSize);
    // "cm" is stored as 1 and any other unit as 0, which loads as "mm".
    tomtec.Switch(L"MeasurementUnit", m_tomtecUnit == L"cm");
    tomtec.Int(L"ScreenTilingForCath", m_tomtecCathTiling);
    tomtec.Switch(L"ShowOriginalPixelSizeForCath", m_tomtecCathOriginalSize);
  }
  {
    CWriter echo(file, L"Sonavek Settings");
    echo.Switch(L"DirectMeasurementUpdate", m_echoDirectUpdate);
    echo.Int(L"ScreenTiling", m_echoTiling);
    echo.Switch(L"RestrictToNorvale", m_echoRestrict);
    echo.Switch(L"NotifyMorePriors", m_echoNotifyPriors);
    echo.Int(L"NoOfPriors", m_echoPriors);
  }
  return true;
}
