/*
 * Fills, stores and draws tables of 256 packed colours. The built-in tables come from a few
 * control points that BuildRamp interpolates, while other tables get their entries from Load or
 * SetEntry. Drawing reads the entries through GetEntry, which bounds the index. Lookup by name
 * goes through one finder for the whole process, which has to be installed before FindColorTable
 * can return a table.
 */
#include "viewer/model/color_table.h"

#include <atomic>
#include <cmath>
#include <cwchar>

#include "viewer/model/geometry.h"

namespace win = plat::ui::win;

namespace {

// Not owned: nothing here deletes the finder, so it must outlive its use or be replaced by null
// first.
std::atomic<IColorTableFinder*> g_finder{nullptr};

// Keeps the low 8 bits of each channel and puts red lowest: (220, 40, 0) gives 220 + 40 × 256 =
// 10460.
std::uint32_t Pack(int r, int g, int b) {
  return static_cast<std::uint32_t>(r & 0xFF) | (static_cast<std::uint32_t>(g & 0xFF) << 8) |
         (static_cast<std::uint32_t>(b & 0xFF) << 16);
}

std::uint32_t Rgb(int r, int g, int b) {
  return Pack(r, g, b);
}

void FillColor(win::HDC dc, const plat::ui::Rect& r, std::uint32_t color) {
  win::HBRUSH brush = plat::ui::CreateSolidBrush(color);
  plat::ui::FillRect(dc, &r, brush);
  plat::ui::DeleteObject(brush);
}

}  // namespace

// Gives every entry a defined value; as a packed colour, the number i is red i without green or
// blue.
CColorTable::CColorTable() {
  for (int i = 0; i < 256; ++i) m_entries[i] = static_cast<std::uint32_t>(i);
}

CColorTable::CColorTable(const std::wstring& name) : CColorTable() {
  m_name = name;
}

void CColorTable::BuildBuiltIn(int kind, const wchar_t* name) {
  BuildRamp(BuiltInRamp(kind));
  m_kind = kind;
  m_name = name;
  SetName(name);
}

std::vector<CColorTable::ControlPoint> CColorTable::BuiltInRamp(int kind) {
  switch (kind) {
    case HOT_IRON:
      return {{0, Rgb(0, 0, 0)}, {128, Rgb(220, 40, 0)}, {255, Rgb(255, 255, 0)}};
    case BLUE_RAMP:
      return {{0, Rgb(0, 0, 0)}, {128, Rgb(0, 50, 170)}, {255, Rgb(94, 241, 235)}};
    case BLACK_TO_WHITE:
      return {{0, Rgb(0, 0, 0)}, {255, Rgb(255, 255, 255)}};
    case WHITE_TO_BLACK:
      return {{0, Rgb(255, 255, 255)}, {255, Rgb(0, 0, 0)}};
    default:
      return {};
  }
}

// The name stays as it is, unlike in BuildBuiltIn.
void CColorTable::SetKind(int kind) {
  if (kind >= HOT_IRON && kind <= WHITE_TO_BLACK) BuildRamp(BuiltInRamp(kind));
  m_kind = kind;
}

// Interpolates each channel between neighbouring points, both ends included. From (0, 0, 0) at 0
// to (220, 40, 0) at 128, red grows by 1.71875 a step, so entry 64 becomes (110, 20, 0). Entries
// outside the points keep their colour, and fewer than two points change nothing.
void CColorTable::BuildRamp(const std::vector<ControlPoint>& points) {
  if (points.size() < 2) return;
  for (std::size_t p = 0; p + 1 < points.size(); ++p) {
    const auto [i0, c0] = points[p];
    const auto [i1, c1] = points[p + 1];
    // Points must come in rising order; a falling pair is skipped. Two points at one index are
    // allowed, and the later colour stays if another segment starts from it.
    if (i1 < i0) continue;
    const int span = i1 - i0;
    double ch[3] = {static_cast<double>(c0 & 0xFF), static_cast<double>((c0 >> 8) & 0xFF),
                    static_cast<double>((c0 >> 16) & 0xFF)};
    double step[3] = {0, 0, 0};
    if (span > 0)
      for (int k = 0; k < 3; ++k)
        step[k] = (static_cast<double>((c1 >> (8 * k)) & 0xFF) - ch[k]) / span;
    for (int i = i0; i <= i1; ++i) {
      // Indexes outside the table are stepped through without being stored, so the colours inside
      // still fall in the right place.
      if (i >= 0 && i < 256)
        m_entries[i] = Pack(RoundHalfAway(ch[0]), RoundHalfAway(ch[1]), RoundHalfAway(ch[2]));
      for (int k = 0; k < 3; ++k) ch[k] += step[k];
    }
  }
}

std::uint32_t CColorTable::GetEntry(int index) const {
  return index >= 0 && index < 256 ? m_entries[index] : 0;
}

// Drops the bits above the three channels and ignores an index outside the table. The modified
// flag is left to the caller.
void CColorTable::SetEntry(int index, std::uint32_t color) {
  if (index >= 0 && index < 256) m_entries[index] = color & 0xFFFFFF;
}

bool CColorTable::Save(Config::IResourceFile* loader) {
  if (!loader || !loader->EnsureSection(L"General")) return false;
  std::wstring data;
  for (std::uint32_t e : m_entries) {
    data += std::to_wstring(e);
    data += L',';
  }
  loader->SetValue(L"General", L"Human name", m_name);
  loader->SetValue(L"General", L"Data", data);
  return true;
}

bool CColorTable::Load(Config::IResourceFile* loader) {
  if (!loader || !loader->HasSection(L"General")) return false;
  m_name = loader->GetValue(L"General", L"Human name").value_or(L"");
  const std::wstring data = loader->GetValue(L"General", L"Data").value_or(L"");
  // Entries without a number become 0; nothing is read past the text.
  const wchar_t* p = data.c_str();
  for (int i = 0; i < 256; ++i) {
    std::uint32_t value = 0;
    if (*p) {
      wchar_t* end = nullptr;
      // Without a digit, wcstoul leaves end at p, and the step below still moves past one
      // character, so "5,,7" gives 5, 0, 7 and then zeros.
      value = static_cast<std::uint32_t>(std::wcstoul(p, &end, 10));
      p = end;
      if (*p) ++p;  // the comma behind the number
    }
    m_entries[i] = value;
  }
  return true;
}

void CColorTable::DrawSample(win::HDC dc, const plat::ui::Rect& rect) const {
  plat::ui::Rect text{rect.left + 1, rect.top, rect.right - 100, rect.bottom};
  plat::ui::DrawText(dc, m_name.c_str(), static_cast<int>(m_name.size()), &text,
                     win::DT_LEFT | win::DT_VCENTER | win::DT_SINGLELINE);
  for (int k = 0; k < 99; ++k) {
    const int x = rect.right - 99 + k;
    // Column 0 shows entry 0 and column 98 entry 252, as 98 × 255 / 99 is about 252.4.
    FillColor(dc, {x, rect.top, x + 1, rect.bottom}, GetEntry(RoundHalfAway(k * 255.0 / 99)));
  }
}

void CColorTable::DrawVerticalBar(win::HDC dc, const plat::ui::Rect& rect) const {
  const int h = rect.bottom - rect.top;
  if (h <= 0) return;
  // Dividing by h - 1 puts entry 255 exactly on the top row: 52 rows give a step of 5. A single
  // row shows entry 0.
  const double step = h > 1 ? 255.0 / (h - 1) : 0;
  double index = 0;
  for (int y = rect.bottom - 1; y >= rect.top; --y, index += step)
    FillColor(dc, {rect.left, y, rect.right, y + 1}, GetEntry(RoundHalfAway(index)));
}

// The first call makes all three tables, whichever kind it asks for.
const CColorTable* GetBuiltInColorTable(int kind) {
  static const CHITable hotIron;
  static const CB2WTable blackToWhite;
  static const CW2BTable whiteToBlack;
  switch (kind) {
    case CColorTable::HOT_IRON:
      return &hotIron;
    case CColorTable::BLACK_TO_WHITE:
      return &blackToWhite;
    case CColorTable::WHITE_TO_BLACK:
      return &whiteToBlack;
    default:
      return nullptr;
  }
}

void SetColorTableFinder(IColorTableFinder* finder) {
  g_finder.store(finder);
}

IColorTableFinder* GetColorTableFinder() {
  return g_finder.load();
}

CColorTable* FindColorTable(const std::wstring& name) {
  IColorTableFinder* finder = GetColorTableFinder();
  return finder ? finder->FindColorTable(name) : nullptr;
}
