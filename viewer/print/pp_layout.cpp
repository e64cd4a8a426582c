/*
 * Holds the model of a print page: paper and margins in inches, a header and footer band, rows of
 * image cells, and the scouts that point at cells. Sizes are absolute, while bands and rows also
 * carry fractions of the printable height, so a change of paper, margins or band height has to be
 * followed by recomputing the printable area, then the band fractions, then the row heights.
 * Reading starts from the defaults and overlays the file's sections in that order. Server loading
 * and saving wrap the same Read and Write around a configuration file loader, and the list
 * functions add loaded layouts without repeating an identity.
 */
#include "viewer/print/pp_layout.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "platform/base/text.h"
#include "viewer/cache/server_info.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/print/pp_template_set.h"
#include "viewer/print/print_text.h"

using print_text::FormatDouble;
using print_text::GetOrCreate;

const unsigned char* ViewerPrintResourcePack(std::size_t* size);

namespace {

// Both LoadFromServer and SaveToServer put this type into their copy of the scope, whatever type
// the caller had set.
constexpr int kLayoutResourceType = 7;
// Below this printable extent (1 cm) on an axis the margins are cut back.
constexpr double kMinPrintableInches = 1.0 / 2.54;

// In the order of SPPBand::items. The suffix is appended to the band's section name, so the
// header's left item lives in HEADER_LEFT_SECTION.
const wchar_t* const kItemSuffixes[3] = {L"_LEFT_SECTION", L"_CENTRAL_SECTION",
                                         L"_RIGHT_SECTION"};
// The position is the item's type code, and the text is what the file stores. ReadItem lowercases
// the file's text before comparing, so entries here must be lowercase to be found.
const wchar_t* const kItemTypes[4] = {L"string", L"field", L"page#", L"compare legend"};

std::wstring LoadText(unsigned int id) {
  (void)ViewerPrintResourcePack(nullptr);  // the module's texts are linked in
  return CTransEngine::GetInstance()->LoadString(id);
}

// The colour is set before the font is built; everything else stays at the SFontInfo defaults.
SFontInfo MakeFont(unsigned int color) {
  SFontInfo font;
  font.color = color;
  font.MakeFont(font.font);
  return font;
}

// Red sits in the lowest byte: Rgb(255, 200, 0) gives 0x00C8FF. The parts are not masked, so each
// must stay within 0 to 255.
constexpr unsigned int Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// Every run of digits is one number; zeros are dropped.
std::vector<int> ReadDigitRuns(const std::wstring& text) {
  // Anything that is not a digit separates numbers, including a sign or a decimal point: "40, 60"
  // gives 40 and 60, "33.5" gives 33 and 5, and "0, 50" gives just 50.
  std::vector<int> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < L'0' || text[i] > L'9') {
      ++i;
      continue;
    }
    long long v = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
      // Capped at the largest int on each digit, so a long run can neither overflow the
      // accumulator nor the cast below.
      v = std::min<long long>(v * 10 + (text[i] - L'0'), 2147483647LL);
      ++i;
    }
    if (v != 0) out.push_back(static_cast<int>(v));
  }
  return out;
}

// The font shares the item's section with the texts, and a font that cannot be saved fails the
// whole item. A type code outside 0 to 3 writes no Type entry.
bool WriteItem(CControlFileModel& file, const std::wstring& name, const SPPBandItem& item) {
  CBasicControlSection* s = GetOrCreate(file, name);
  if (!s || !item.font.Save(s)) return false;
  if (item.type >= 0 && item.type <= 3) s->AddEntry(L"Type", std::wstring(kItemTypes[item.type]));
  s->AddEntry(L"String", item.string);
  s->AddEntry(L"Prefix", item.prefix);
  return true;
}

// The band's own section holds height and colour; its three items get sections of their own. The
// relative height is not stored, because Read derives it again from the printable height.
bool WriteBand(CControlFileModel& file, const std::wstring& name, const SPPBand& band) {
  CBasicControlSection* s = GetOrCreate(file, name);
  if (!s) return false;
  s->AddEntry(L"Height", FormatDouble(band.height));
  s->AddEntry(L"Color", ControlColor{band.color});
  if (!WriteItem(file, name + kItemSuffixes[0], band.items[0])) return false;
  if (!WriteItem(file, name + kItemSuffixes[1], band.items[1])) return false;
  return WriteItem(file, name + kItemSuffixes[2], band.items[2]);
}

// A missing section or an unreadable font is a failure, while missing texts become empty.
bool ReadItem(CControlFileModel& file, const std::wstring& name, SPPBandItem& item) {
  CBasicControlSection* s = file.FindSection(name);
  if (!s || !item.font.Load(s)) return false;
  if (auto type = s->GetData(L"Type")) {
    std::wstring lower = *type;
    for (wchar_t& c : lower) c = plat::ToLower(c);
    // An unknown type text matches nothing and leaves the type the item had before, which after
    // Read's reset is page number at the sides and field in the centre.
    for (int i = 0; i < 4; ++i)
      if (lower == kItemTypes[i]) item.type = i;
  }
  item.string = s->GetData(L"String", L"");
  item.prefix = s->GetData(L"Prefix", L"");
  return true;
}

// Needs the band's section and all three item sections. A failure can leave the band partly
// replaced.
bool ReadBand(CControlFileModel& file, const std::wstring& name, SPPBand& band) {
  CBasicControlSection* s = file.FindSection(name);
  if (!s) return false;
  band.height = print_text::DoubleValue(s, L"Height");
  band.color = static_cast<unsigned int>(s->GetColorData(L"Color"));
  for (int i = 0; i < 3; ++i)
    if (!ReadItem(file, name + kItemSuffixes[i], band.items[i])) return false;
  return true;
}

// Heights are compared exactly, without a tolerance, so a value changed by rounding counts as a
// difference.
bool BandsDiffer(const SPPBand& a, const SPPBand& b) {
  for (int i = 0; i < 3; ++i) {
    const SPPBandItem& x = a.items[i];
    const SPPBandItem& y = b.items[i];
    if (x.font.IsDifferent(y.font) || x.type != y.type || x.string != y.string ||
        x.prefix != y.prefix)
      return true;
  }
  return a.color != b.color || a.height != b.height || a.relativeHeight != b.relativeHeight;
}

// The resource check of the base over a control file that is not a resource file itself: its
// nameless section and the local server kind.
class CControlResourceFile : public Config::IResourceFile {
 public:
  // Keeps a reference to the control file, which must outlive this object.
  explicit CControlResourceFile(CControlFileModel& file) : m_file(file) {}
  int GetServerKind() const override { return 0; }
  std::wstring GetSourceText() const override { return {}; }
  bool HasSection(const std::wstring& section) const override {
    return m_file.FindSection(section) != nullptr;
  }
  // Reading never creates a section: a missing section and a missing key both give no value.
  // EnsureSection and SetValue do create it.
  std::optional<std::wstring> GetValue(const std::wstring& section,
                                       const std::wstring& key) const override {
    CBasicControlSection* s = m_file.FindSection(section);
    return s ? s->GetData(key) : std::nullopt;
  }
  bool EnsureSection(const std::wstring& section) override {
    return GetOrCreate(m_file, section) != nullptr;
  }
  bool SetValue(const std::wstring& section, const std::wstring& key,
                const std::wstring& value) override {
    CBasicControlSection* s = GetOrCreate(m_file, section);
    if (s) s->AddEntry(key, value);
    return s != nullptr;
  }
  void RemoveKey(const std::wstring& section, const std::wstring& key) override {
    if (CBasicControlSection* s = m_file.FindSection(section)) s->RemoveEntry(key);
  }
  void RemoveSection(const std::wstring& section) override { m_file.RemoveSection(section); }

 private:
  CControlFileModel& m_file;
};

}  // namespace

// Metres per unit. The positions are the unit indexes that ConvertFromUnit accepts.
const SUnitRow* GetUnitTable() {
  static const SUnitRow table[kUnitCount] = {
      {L"m", 1.0}, {L"cm", 0.01}, {L"mm", 0.001}, {L"inch", 0.0254}};
  return table;
}

// Converts x from the unit at index into the given unit by way of metres: 10 at index 2 (mm) into
// inches is 10 * 0.001 / 0.0254, about 0.394. An index outside the table gives 0.
double ConvertFromUnit(const SUnitValue& unit, double x, int index) {
  if (index < 0 || index >= kUnitCount) return 0;
  // The same unit returns x untouched, which avoids rounding and comes before the test for a zero
  // scale.
  if (index == unit.index) return x;
  if (unit.metresPerUnit == 0) return 0;
  return x * GetUnitTable()[index].metresPerUnit / unit.metresPerUnit;
}

// Page number texts at both sides, the patient's name in the centre, half an inch high. The
// relative height is left as it was, since it depends on the page; ResetToDefaults sets it
// afterwards.
void SPPBand::Reset() {
  for (SPPBandItem& item : items) {
    item.font = MakeFont(0);
    item.prefix.clear();
  }
  items[0].type = items[2].type = 2;
  items[0].string = items[2].string = LoadText(31107);
  items[1].type = 1;
  items[1].string = L"Patient Name";
  color = Rgb(200, 200, 200);
  height = 0.5;
}

CPPLayout::CPPLayout() { ResetToDefaults(); }

// The base part is copied by its own constructor, then the assignment operator copies the layout's
// fields, so a new field needs adding in one place.
CPPLayout::CPPLayout(const CPPLayout& other) : CSerializableResource(other) { *this = other; }

CPPLayout::~CPPLayout() = default;

CPPLayout& CPPLayout::operator=(const CPPLayout& other) {
  if (this == &other) return *this;
  header = other.header;
  footer = other.footer;
  m_identity = other.m_identity;
  m_tag = other.m_tag;
  paperWidth = other.paperWidth;
  paperHeight = other.paperHeight;
  marginLeft = other.marginLeft;
  marginRight = other.marginRight;
  marginTop = other.marginTop;
  marginBottom = other.marginBottom;
  // Derived from the paper and margins just copied, so those six assignments must come first. The
  // aspect is not touched by this call and is copied separately.
  UpdatePrintableArea();
  aspect = other.aspect;
  m_rows = other.m_rows;
  printerDpi = other.printerDpi;
  fileDpi = other.fileDpi;
  imageBackground = other.imageBackground;
  orientationFont = other.orientationFont;
  contrastFont = other.contrastFont;
  numberFont = other.numberFont;
  crossRefFont = other.crossRefFont;
  defaultFont = other.defaultFont;
  lineThickness = other.lineThickness;
  crossRefThickness = other.crossRefThickness;
  printingDpiX = other.printingDpiX;
  printingDpiY = other.printingDpiY;
  paperOrientation = other.paperOrientation;
  fontFactor = other.fontFactor;
  m_scouts = other.m_scouts;
  m_pageGraphics = other.m_pageGraphics;
  m_trueSize = other.m_trueSize;
  m_comparison = other.m_comparison;
  printerType = other.printerType;
  return *this;
}

// The order matters: paper and margins give the printable area, which the band fractions need, and
// the rows and band heights must be set before the row heights are normalized at the end.
void CPPLayout::ResetToDefaults() {
  const std::wstring name = LoadText(31000);
  SetName(name.c_str());
  m_rows.assign(1, SPPRow{1, 0.8});
  paperWidth = 8.5;
  paperHeight = 11.0;
  printerDpi = fileDpi = 75;
  marginLeft = marginRight = marginTop = marginBottom = 0;
  imageBackground = Rgb(64, 64, 64);
  // With 8.5 by 11 inches and no margins the aspect is 11 / 8.5, about 1.294.
  UpdatePrintableAreaAndAspect();
  header.Reset();
  footer.Reset();
  // Half an inch of 11 gives about 0.045 for each band. A page without printable height gets 0
  // instead of a division by zero.
  header.relativeHeight = printableHeight > 0 ? header.height / printableHeight : 0;
  footer.relativeHeight = printableHeight > 0 ? footer.height / printableHeight : 0;
  orientationFont = MakeFont(Rgb(255, 255, 0));
  contrastFont = MakeFont(Rgb(0, 255, 255));
  numberFont = MakeFont(Rgb(0, 255, 255));
  crossRefFont = MakeFont(Rgb(255, 200, 0));
  defaultFont = MakeFont(Rgb(0, 255, 0));
  lineThickness = crossRefThickness = 3;
  printingDpiX = printingDpiY = 300;
  paperOrientation = 0;
  fontFactor = 1.0;
  m_trueSize = false;
  m_comparison = true;
  printerType = 2;
  m_scouts.clear();
  // The list is cleared first because the rule looks at its size. The default page has one cell
  // and 1 / 2 is 0, so no scout is added here.
  ApplyDefaultScoutRule();
  m_pageGraphics.Clear();
  NormalizeRowHeights();
}

// Compares page geometry, rows, bands, fonts, line widths, scouts and page graphics. Identity,
// tag, printing resolution, paper orientation, font factor and printer type do not count as a
// difference.
bool CPPLayout::Differs(const CPPLayout& o) const {
  if (paperWidth != o.paperWidth || paperHeight != o.paperHeight) return true;
  if (printableWidth != o.printableWidth || printableHeight != o.printableHeight) return true;
  if (marginLeft != o.marginLeft || marginRight != o.marginRight || marginTop != o.marginTop ||
      marginBottom != o.marginBottom)
    return true;
  if (aspect != o.aspect || m_rows != o.m_rows) return true;
  if (printerDpi != o.printerDpi || fileDpi != o.fileDpi) return true;
  if (imageBackground != o.imageBackground) return true;
  if (BandsDiffer(header, o.header) || BandsDiffer(footer, o.footer)) return true;
  if (orientationFont.IsDifferent(o.orientationFont) || contrastFont.IsDifferent(o.contrastFont) ||
      numberFont.IsDifferent(o.numberFont) || crossRefFont.IsDifferent(o.crossRefFont) ||
      defaultFont.IsDifferent(o.defaultFont))
    return true;
  if (lineThickness != o.lineThickness || crossRefThickness != o.crossRefThickness) return true;
  if (m_scouts.size() != o.m_scouts.size()) return true;
  // Scouts are compared position by position, so the same scouts in another order differ. Their
  // tags are ignored.
  for (std::size_t i = 0; i < m_scouts.size(); ++i)
    if (m_scouts[i].column != o.m_scouts[i].column || m_scouts[i].row != o.m_scouts[i].row ||
        m_scouts[i].used != o.m_scouts[i].used)
      return true;
  if (m_trueSize != o.m_trueSize || m_comparison != o.m_comparison) return true;
  return !(m_pageGraphics == o.m_pageGraphics);
}

// An invalid row gives -1, so it can be told from a row of no cells; GetRowHeight gives 0 for it.
int CPPLayout::GetCellsInRow(int row) const {
  if (row < 0 || row >= GetRowCount()) return -1;
  return m_rows[static_cast<std::size_t>(row)].cells;
}

double CPPLayout::GetRowHeight(int row) const {
  if (row < 0 || row >= GetRowCount()) return 0;
  return m_rows[static_cast<std::size_t>(row)].height;
}

int CPPLayout::GetTotalCells() const {
  int total = 0;
  for (const SPPRow& r : m_rows) total += r.cells;
  return total;
}

// Cells are numbered row by row from 0. With rows of 2 and 3 cells, row 1 column 1 is 2 + 1 = 3.
// An invalid position gives 0, the same as the first cell, so callers who need the distinction
// must ask IsValidCell.
int CPPLayout::CellIndex(int row, int column) const {
  if (!IsValidCell(row, column)) return 0;
  int index = 0;
  for (int r = 0; r < row; ++r) index += m_rows[static_cast<std::size_t>(r)].cells;
  return index + column;
}

// The inverse of CellIndex: it walks the rows until the index falls inside one. With rows of 2 and
// 3 cells, index 3 gives row 1, column 1. Both outputs are required and stay unchanged when
// nothing is found.
bool CPPLayout::CellPosition(int index, int* row, int* column) const {
  if (!row || !column) return false;
  int start = 0;
  for (int r = 0; r < GetRowCount(); ++r) {
    const int cells = m_rows[static_cast<std::size_t>(r)].cells;
    if (index >= start && index < start + cells) {
      *row = r;
      *column = index - start;
      return true;
    }
    start += cells;
  }
  return false;
}

bool CPPLayout::IsValidCell(int row, int column) const {
  return row >= 0 && row < GetRowCount() && column >= 0 &&
         column < m_rows[static_cast<std::size_t>(row)].cells;
}

// Scales the rows, keeping their proportions, so that together they fill what the bands leave of
// the printable height. By default that is (11 - 0.5 - 0.5) / 11, so the single row of 0.8 becomes
// about 0.909.
void CPPLayout::NormalizeRowHeights() {
  if (m_rows.empty()) return;
  const double l = printableHeight > 0
                       ? (printableHeight - header.height - footer.height) / printableHeight
                       : 0;
  double sum = 0;
  for (const SPPRow& r : m_rows) sum += r.height;
  if (sum != 0) {
    for (SPPRow& r : m_rows) r.height = r.height / sum * l;
  } else {
    // Rows whose heights add up to 0 have no proportions to keep and share the space equally.
    for (SPPRow& r : m_rows) r.height = l / static_cast<double>(m_rows.size());
  }
}

void CPPLayout::GetPagePixels(int* width, int* height) const {
  if (width) *width = static_cast<int>(paperWidth * fileDpi);
  if (height) *height = static_cast<int>(paperHeight * fileDpi);
}

// Band 0 is the header, 1 the footer and 2 the image area between them. The result relies on the
// stored relative heights being current.
double CPPLayout::GetBandFraction(int band) const {
  switch (band) {
    case 0:
      return header.relativeHeight;
    case 1:
      return footer.relativeHeight;
    case 2:
      return 1 - header.relativeHeight - footer.relativeHeight;
    default:
      return 0;
  }
}

// Leaves the aspect and the band fractions as they were; callers that change the page must refresh
// those themselves.
void CPPLayout::UpdatePrintableArea() {
  printableWidth = paperWidth - (marginLeft + marginRight);
  printableHeight = paperHeight - (marginTop + marginBottom);
}

void CPPLayout::UpdatePrintableAreaAndAspect() {
  UpdatePrintableArea();
  aspect = printableWidth != 0 ? printableHeight / printableWidth : 0;
}

int CPPLayout::CountUnusedScouts() const {
  return static_cast<int>(
      std::count_if(m_scouts.begin(), m_scouts.end(), [](const SPPScoutDef& s) { return !s.used; }));
}

int CPPLayout::CountUsedScouts() const { return GetScoutCount() - CountUnusedScouts(); }

// Scouts, used or not, may take at most half the cells, rounded down: 5 cells allow 2 and a single
// cell allows none.
bool CPPLayout::CanAddScout() const { return GetScoutCount() < GetTotalCells() / 2; }

void CPPLayout::ApplyDefaultScoutRule() {
  // The default scout points at row 0, column 0 and is marked as used.
  if (GetScoutCount() < GetTotalCells() / 2) m_scouts.push_back(SPPScoutDef{0, 0, true, -1});
}

// Adds a used scout at the lowest numbered cell that no scout names yet. Unused scouts also occupy
// their cell here, and one with an invalid position counts as naming cell 0.
bool CPPLayout::AddScoutForNextCell() {
  const int total = GetTotalCells();
  if (!CanAddScout() || total <= 0) return false;
  for (int index = 0; index < total; ++index) {
    const bool named = std::any_of(m_scouts.begin(), m_scouts.end(), [&](const SPPScoutDef& s) {
      return CellIndex(s.row, s.column) == index;
    });
    if (named) continue;
    SPPScoutDef scout;
    if (!CellPosition(index, &scout.row, &scout.column)) return false;
    scout.used = true;
    m_scouts.push_back(scout);
    return true;
  }
  return false;
}

// The remaining scouts keep their order but may move to lower positions, so positions held from
// before the call no longer apply.
void CPPLayout::RemoveUnusedScouts() {
  m_scouts.erase(std::remove_if(m_scouts.begin(), m_scouts.end(),
                                [](const SPPScoutDef& s) { return !s.used; }),
                 m_scouts.end());
}

// The first used scout on the cell wins. The copy's tag becomes the cell index, and the list
// itself is unchanged; out may be null for a plain test.
bool CPPLayout::FindScoutForCell(int index, SPPScoutDef* out) const {
  for (const SPPScoutDef& s : m_scouts) {
    if (!s.used || CellIndex(s.row, s.column) != index) continue;
    if (out) {
      *out = s;
      out->tag = index;
    }
    return true;
  }
  return false;
}

void CPPLayout::GetUsedScouts(std::vector<SPPScoutDef>& out) const {
  out.clear();
  for (std::size_t i = 0; i < m_scouts.size(); ++i) {
    if (!m_scouts[i].used) continue;
    SPPScoutDef s = m_scouts[i];
    // The tag is the negated position in the full list, so the scout can be traced back after
    // unused ones are left out: position 2 gives -2 and the first gives 0.
    s.tag = -static_cast<int>(i);
    out.push_back(s);
  }
}

// A position outside the list gives 0, which is also the index of the first cell.
int CPPLayout::ScoutCellIndex(int position) const {
  if (position < 0 || position >= GetScoutCount()) return 0;
  const SPPScoutDef& s = m_scouts[static_cast<std::size_t>(position)];
  return CellIndex(s.row, s.column);
}

void CPPLayout::TakePageGraphics(const CGraffityPageRelation& pageGraphics) {
  if (&pageGraphics != &m_pageGraphics) m_pageGraphics = pageGraphics;
}

bool CPPLayout::Load(Config::IResourceFile* file) {
  // Layouts are read through the control file interface, so a null file or one of another kind
  // fails here. Save has the same condition.
  auto* control = dynamic_cast<CControlFileModel*>(file);
  return control && Read(*control, false);
}

bool CPPLayout::Save(Config::IResourceFile* file) {
  auto* control = dynamic_cast<CControlFileModel*>(file);
  return control && Write(*control, false);
}

// Fills the sections of the control file in memory order by order of the format. Returning false
// can leave sections already written in it. Bands and page graphics decide the result, while a
// font or scout section that cannot be created is passed over.
bool CPPLayout::Write(CControlFileModel& file, bool skipPageGraphics) const {
  if (CBasicControlSection* g = GetOrCreate(file, L"GENERAL")) {
    // Sizes are held in inches, so the unit is fixed here; Read converts the other units.
    g->AddEntry(L"Units", std::wstring(L"inch"));
    g->AddEntry(L"Name", GetName());
    g->AddEntry(L"SizeX", FormatDouble(paperWidth));
    g->AddEntry(L"SizeY", FormatDouble(paperHeight));
    g->AddEntry(L"PrinterDPI", printerDpi);
    g->AddEntry(L"FileDPI", fileDpi);
    g->AddEntry(L"MarginLeft", FormatDouble(marginLeft));
    g->AddEntry(L"MarginRight", FormatDouble(marginRight));
    g->AddEntry(L"MarginTop", FormatDouble(marginTop));
    g->AddEntry(L"MarginBottom", FormatDouble(marginBottom));
    g->AddEntry(L"ImageBackground", ControlColor{imageBackground});
    g->AddEntry(L"PaperOrientation", paperOrientation);
    g->AddEntry(L"FontFactor", FormatDouble(fontFactor));
    g->AddEntry(L"PrinterType", printerType);
  }
  if (CBasicControlSection* p = GetOrCreate(file, L"PAGE_FORMAT")) {
    if (m_rows.empty()) return false;
    std::wstring heights, cells;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
      const wchar_t* separator = i + 1 < m_rows.size() ? L", " : L"";
      // Heights are stored as whole percentages, cut off: 0.909 becomes 90. Read's normalization
      // stretches the rows to fill the page again, so the proportions are what the file carries.
      heights += std::to_wstring(static_cast<int>(m_rows[i].height * 100)) + separator;
      cells += std::to_wstring(m_rows[i].cells) + separator;
    }
    p->AddEntry(L"RowHeights", heights);
    p->AddEntry(L"CellsInRow", cells);
    p->AddEntry(L"TrueSizePrinting", m_trueSize ? 1 : 0);
    p->AddEntry(L"Comparison", m_comparison ? 1 : 0);
  }
  if (!WriteBand(file, L"HEADER", header) || !WriteBand(file, L"FOOTER", footer)) return false;
  const std::pair<const wchar_t*, const SFontInfo*> fonts[] = {
      {L"FONT_ORIENTATION", &orientationFont}, {L"FONT_CONTRAST", &contrastFont},
      {L"FONT_NUMBER", &numberFont},           {L"FONT_CROSS_REF", &crossRefFont},
      {L"FONT_DEFAULT", &defaultFont}};
  for (const auto& [name, font] : fonts)
    if (CBasicControlSection* s = GetOrCreate(file, name)) font->Save(s);
  if (CBasicControlSection* s = GetOrCreate(file, L"GRAFFITY")) {
    s->AddEntry(L"LineThickness", lineThickness);
    s->AddEntry(L"CrossRefThickness", crossRefThickness);
  }
  for (std::size_t i = 0; i < m_scouts.size(); ++i) {
    CBasicControlSection* s = GetOrCreate(file, L"SCOUT_DEFINITION#" + std::to_wstring(i));
    if (!s) continue;
    // Column first, then row, the reverse of the argument order of CellIndex. Read expects the
    // same order.
    s->AddEntry(L"Location",
                std::to_wstring(m_scouts[i].column) + L", " + std::to_wstring(m_scouts[i].row));
    s->AddEntry(L"Used", m_scouts[i].used ? 1 : 0);
  }
  if (!skipPageGraphics) return m_pageGraphics.Save(file);
  return true;
}

// Starts from the defaults, so optional sections may be absent, but both bands must be readable. A
// failure leaves the layout partly loaded, not as it was before the call.
bool CPPLayout::Read(CControlFileModel& file, bool skipPageGraphics) {
  ResetToDefaults();
  // A file that is itself a resource file goes through the base check directly; any other is
  // presented through the adapter.
  Config::IResourceFile* resource = dynamic_cast<Config::IResourceFile*>(&file);
  CControlResourceFile plain(file);
  if (!CSerializableResource::Load(resource ? resource : &plain)) return false;

  if (CBasicControlSection* g = file.FindSection(L"GENERAL")) {
    // Two lowercased letters decide: "cm" and "mm" are converted, anything else is taken as
    // inches. A width of 210 mm becomes 210 / 25.4, about 8.27 inches.
    std::wstring units = print_text::Value(g, L"Units").substr(0, 2);
    for (wchar_t& c : units) c = plat::ToLower(c);
    const double factor = units == L"cm" ? 2.54 : units == L"mm" ? 25.4 : 1.0;
    if (auto name = g->GetData(L"Name")) SetName(name->c_str());
    paperWidth = print_text::DoubleValue(g, L"SizeX");
    paperHeight = print_text::DoubleValue(g, L"SizeY");
    printerDpi = print_text::IntValue(g, L"PrinterDPI");
    fileDpi = print_text::IntValue(g, L"FileDPI");
    marginLeft = print_text::DoubleValue(g, L"MarginLeft");
    marginRight = print_text::DoubleValue(g, L"MarginRight");
    marginTop = print_text::DoubleValue(g, L"MarginTop");
    marginBottom = print_text::DoubleValue(g, L"MarginBottom");
    imageBackground = static_cast<unsigned int>(g->GetColorData(L"ImageBackground"));
    paperOrientation = print_text::IntValue(g, L"PaperOrientation");
    fontFactor = print_text::DoubleValue(g, L"FontFactor");
    if (factor != 1.0) {
      for (double* v : {&paperWidth, &paperHeight, &marginLeft, &marginRight, &marginTop,
                        &marginBottom})
        *v /= factor;
    }
    UpdatePrintableArea();
    printerType = print_text::IntValue(g, L"PrinterType");
  }
  if (CBasicControlSection* p = file.FindSection(L"PAGE_FORMAT")) {
    auto heights = p->GetData(L"RowHeights");
    auto cells = p->GetData(L"CellsInRow");
    // Both lists are needed to replace the default row. The heights set the number of rows: "40,
    // 60" with cells "2" gives a row of 2 cells at 0.4 and one of 1 cell at 0.6. Surplus cell
    // counts are ignored.
    if (heights && cells) {
      const std::vector<int> h = ReadDigitRuns(*heights);
      const std::vector<int> c = ReadDigitRuns(*cells);
      m_rows.clear();
      for (std::size_t i = 0; i < h.size(); ++i)
        m_rows.push_back(SPPRow{i < c.size() ? c[i] : 1, h[i] / 100.0});
    }
    m_trueSize = Config::IsTrueText(print_text::Value(p, L"TrueSizePrinting"));
    m_comparison = Config::IsTrueText(print_text::Value(p, L"Comparison"));
  }
  // Margins that leave less than 1 cm on an axis are cut back to leave it (or all of a
  // smaller paper), so that the page's ratios stay positive.
  auto cutBack = [](double paper, double& a, double& b) {
    // Both margins shrink in proportion. Margins of 5 and 4 on 8.5 inches leave room for about
    // 8.106, so they become about 4.504 and 3.603. On paper below 1 cm the room is 0 and both
    // become 0.
    const double room = std::max(paper - kMinPrintableInches, 0.0);
    const double sum = a + b;
    if (paper - sum >= kMinPrintableInches || sum <= room) return;
    if (sum <= 0) return;
    a = a * room / sum;
    b = b * room / sum;
  };
  cutBack(paperWidth, marginLeft, marginRight);
  cutBack(paperHeight, marginTop, marginBottom);
  // The margins may just have changed, and the band fractions below divide by this height.
  UpdatePrintableArea();

  if (!ReadBand(file, L"HEADER", header)) return false;
  header.relativeHeight = printableHeight > 0 ? header.height / printableHeight : 0;
  if (!ReadBand(file, L"FOOTER", footer)) return false;
  footer.relativeHeight = printableHeight > 0 ? footer.height / printableHeight : 0;
  aspect = paperWidth != 0 && printableWidth > 0 ? printableHeight / printableWidth : 0;

  const std::pair<const wchar_t*, SFontInfo*> fonts[] = {
      {L"FONT_ORIENTATION", &orientationFont}, {L"FONT_CONTRAST", &contrastFont},
      {L"FONT_NUMBER", &numberFont},           {L"FONT_CROSS_REF", &crossRefFont},
      {L"FONT_DEFAULT", &defaultFont}};
  for (const auto& [name, font] : fonts)
    if (CBasicControlSection* s = file.FindSection(name)) font->Load(s);
  if (CBasicControlSection* s = file.FindSection(L"GRAFFITY")) {
    // A value that reads as 0 keeps the default thickness of 3.
    if (int v = print_text::IntValue(s, L"LineThickness")) lineThickness = v;
    if (int v = print_text::IntValue(s, L"CrossRefThickness")) crossRefThickness = v;
  }
  // Must follow both bands and the final printable height, which together set the space the rows
  // share.
  NormalizeRowHeights();

  m_scouts.clear();
  // Sections are numbered from 0 without gaps; the first missing number ends the list.
  for (int i = 0;; ++i) {
    CBasicControlSection* s = file.FindSection(L"SCOUT_DEFINITION#" + std::to_wstring(i));
    if (!s) break;
    SPPScoutDef scout;
    const std::wstring location = print_text::Value(s, L"Location");
    std::size_t comma = location.find(L',');
    scout.column = print_text::ParseInt(location);
    // Without a comma the row is 0.
    scout.row = comma == std::wstring::npos ? 0 : print_text::ParseInt(location.substr(comma + 1));
    scout.used = Config::IsTrueText(print_text::Value(s, L"Used"));
    m_scouts.push_back(scout);
  }
  // Applied after the rows are known, because the rule depends on the number of cells.
  if (m_scouts.empty()) ApplyDefaultScoutRule();
  if (!skipPageGraphics) return m_pageGraphics.Load(file);
  return true;
}

// Works on a copy of the scope, so the caller's is unchanged. With transport kind 0 the escaped
// name itself is the path, otherwise a resource request is formatted; a folder is put in front of
// either.
bool CPPLayout::LoadFromServer(const Config::SResourceId& id, const SServerZavazuInfo& scope,
                               const std::wstring& folder) {
  SServerZavazuInfo info = scope;
  info.resourceType = kLayoutResourceType;
  CConfigFileLoader loader(info);
  std::wstring path = CResStore::FormatResourceRequestForType(kLayoutResourceType, false,
                                                              id.scope, id.escapedName);
  if (info.transportKind == 0) path = id.escapedName;
  if (!folder.empty()) path = folder + L"/" + path;
  if (!loader.LoadControlFile(path, false, true)) return false;
  if (!Load(&loader)) return false;
  return true;
}

// The layout is written into the loader first, and the path comes from the layout's own identity,
// which must have both a name and a scope.
bool CPPLayout::SaveToServer(const SServerZavazuInfo& scope) {
  SServerZavazuInfo info = scope;
  info.resourceType = kLayoutResourceType;
  CConfigFileLoader loader(info);
  if (!Save(&loader)) return false;
  if (m_identity.IsNameEmpty() || !m_identity.HasScope()) return false;
  // The stored file names its profile, which the resource check asks of it on loading.
  loader.SetValue(Config::kNamelessSection, L"ProfileType",
                  Config::ResourceScopeName(m_identity.scope));
  const std::wstring path = info.transportKind == 0
                                ? m_identity.escapedName
                                : CResStore::FormatResourceRequestForType(
                                      kLayoutResourceType, true, m_identity.scope,
                                      m_identity.escapedName);
  return loader.Save(path, true);
}

// The list stores the bare pointer. On false, for a null layout or an identity already present, it
// is not stored and stays with the caller. Null entries in the list are skipped.
bool CPPLayout::AddUnique(CPPLayout* layout, std::vector<CPPLayout*>& list) {
  if (!layout) return false;
  for (const CPPLayout* l : list)
    if (l && *l->GetIdentity() == *layout->GetIdentity()) return false;
  list.push_back(layout);
  return true;
}

bool CPPLayout::LoadAndAddUnique(const Config::SResourceId& id, std::vector<CPPLayout*>& list,
                                 const SServerZavazuInfo& scope, const std::wstring& folder) {
  auto layout = std::make_unique<CPPLayout>();
  if (!layout->LoadFromServer(id, scope, folder)) return false;
  // The smart pointer keeps ownership until the list has taken the layout, so a duplicate is freed
  // on this return. After the release, the list's owner must delete it.
  if (!AddUnique(layout.get(), list)) return false;
  (void)layout.release();
  return true;
}

bool CPPLayout::LoadLayouts(const std::vector<Config::SResourceId>& ids,
                            std::vector<CPPLayout*>& list, const SServerZavazuInfo& scope,
                            const std::wstring& folder) {
  // A layout that fails to load or is already listed is skipped without stopping the rest, so the
  // true result does not mean that each was added.
  for (const Config::SResourceId& id : ids) LoadAndAddUnique(id, list, scope, folder);
  return true;
}

bool CPPLayout::LoadTemplateSetLayouts(const std::vector<Config::SResourceId>& sets,
                                       std::vector<CPPLayout*>& list,
                                       const SServerZavazuInfo& scope) {
  for (const Config::SResourceId& setId : sets) {
    CPPTemplateSet set;
    // A set that cannot be loaded is skipped. A layout named by several sets is added once,
    // because the identity check runs against the shared list.
    if (!set.LoadFromServer(setId, scope)) continue;
    for (const Config::SResourceId& id : set.GetList()) LoadAndAddUnique(id, list, scope);
  }
  return true;
}
