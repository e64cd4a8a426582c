/*
 * Resolves colour ids to colours and brushes through two process-wide tables, one of which
 * g_current marks as current. Initialize fills a table in layers, from broad defaults to single
 * ids, and a change of the host flag later rewrites just the ids in kHostColors. One group of
 * functions reads these tables directly; the group at the end first asks a registered
 * IColorSchemeSource and falls back to the tables when there is none. The mutex of a scheme guards
 * its brush cache.
 */
#include "viewer/ui/color_scheme.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace w = plat::ui::win;

plat::ui::win::COLORREF ScaleColor(double factor, plat::ui::win::COLORREF color);

namespace {

// Red goes into the low byte, so the hex values in the tables read blue, green, red: Rgb(246, 248,
// 252) is 0xFCF8F6, and 0x443322 has red 0x22 and blue 0x44.
constexpr w::COLORREF Rgb(int r, int g, int b) {
  return static_cast<w::COLORREF>(r | (g << 8) | (b << 16));
}

// The runs of private ids.
struct Run {
  std::uint32_t first, last;
};
constexpr Run kPrivateRuns[] = {
    {0x80000001, 0x80000017}, {0x80000020, 0x80000031}, {0x80000040, 0x80000042},
    {0x80000050, 0x80000052}, {0x80000054, 0x80000056}, {0x80000060, 0x80000061},
    {0x80000070, 0x80000078}, {0x80000080, 0x80000087}, {0x80000090, 0x80000095},
    {0x800000A0, 0x800000B1}, {0x800000B3, 0x800000B6}, {0x800000C2, 0x800000C8},
    {0x800000D0, 0x800000D1}, {0x800000E0, 0x800000E0}, {0x800000F0, 0x800000F3},
    {0x80000100, 0x80000119}, {0x80000120, 0x80000125}, {0x80000130, 0x80000135},
    {0x80000140, 0x80000145}, {0x80000150, 0x80000151}, {0x80000160, 0x80000160},
    {0x80000170, 0x80000179}, {0x80000190, 0x800001B3}, {0x80000200, 0x80000201},
};

// Private ids the painting code draws text with.
constexpr std::uint32_t kTextIds[] = {0x80000004, 0x80000011, 0x8000002E, 0x80000061,
                                      0x80000071, 0x80000072, 0x800000C6, 0x80000132,
                                      0x80000135, 0x80000143, 0x80000170, 0x80000179};

struct Pair {
  std::uint32_t id;
  w::COLORREF standard, dark;
};
constexpr Pair kPrivateColors[] = {
    {0x80000001, 0x808080, 0xAEAEAE},
    {0x80000004, 0x000000, 0xFFFFFF},
    {0x80000005, 0xFF0000, 0xFFFFFF},
    {0x8000000A, 0, 0x280000},  // standard: the system highlight
    {0x8000000B, 0xE3C7B1, 0x443322},
    {0x8000000C, 0xE9DCD4, 0x5B472D},
    {0x8000000D, 0xFDEFE4, 0x7F6542},
    {0x8000000E, 0xE8E8E8, 0x666666},
    {0x8000000F, 0xC4A89F, 0x0F0F0F},
    {0x80000010, 0, 0x0F0F0F},  // standard: the scheme's button face
    {0x80000040, Rgb(246, 248, 252), Rgb(72, 72, 76)},
    {0x80000041, Rgb(214, 222, 236), Rgb(44, 44, 48)},
    {0x80000070, Rgb(232, 238, 246), Rgb(38, 38, 42)},
    {0x80000071, 0x443322, Rgb(230, 230, 230)},
    {0x80000073, 0xD0D0D0, 0x6F6F6F},
    {0x80000074, Rgb(240, 243, 248), Rgb(50, 50, 54)},
    {0x80000075, Rgb(150, 164, 186), Rgb(20, 20, 22)},
    {0x80000076, 0xE9DCD4, 0x5B472D},
    {0x80000117, 0xCB966C, 0xCB966C},
    {0x80000120, Rgb(196, 204, 216), Rgb(16, 16, 18)},
    {0x80000125, Rgb(150, 164, 186), Rgb(200, 120, 40)},
    {0x80000130, Rgb(250, 250, 250), Rgb(30, 30, 34)},
    {0x80000171, Rgb(96, 128, 176), Rgb(200, 120, 40)},
    {0x80000172, Rgb(206, 220, 240), Rgb(64, 64, 70)},
    {0x80000173, Rgb(250, 252, 255), Rgb(110, 110, 116)},
    {0x80000174, Rgb(120, 110, 100), Rgb(150, 150, 150)},
    {0x80000175, Rgb(170, 180, 196), Rgb(40, 40, 44)},
    {0x80000176, Rgb(232, 236, 242), Rgb(48, 48, 52)},
    {0x80000177, Rgb(214, 220, 230), Rgb(36, 36, 40)},
    {0x80000178, Rgb(244, 246, 250), Rgb(70, 70, 74)},
    {0x80000192, Rgb(220, 90, 90), Rgb(150, 30, 30)},
};

// The host-dependent colours: standard off, standard on, dark off, dark on.
struct HostColor {
  std::uint32_t id;
  // Indexed by (dark ? 2 : 0) + (host ? 1 : 0), so the order of the four values is fixed; dark
  // with the flag on takes values[3], which for 0x80000112 is 0x2B2B2B.
  w::COLORREF values[4];
};
constexpr HostColor kHostColors[] = {
    {0x80000112, {0xFFFFFF, 0xE1E1E1, 0xB1B1B1, 0x2B2B2B}},
    {0x80000113, {0x443322, 0x131313, 0x000000, 0xFFFFFF}},
    {0x80000114, {0x443322, 0xFFFFFF, 0x000000, 0x000000}},
    {0x80000115, {0xFFFFFF, 0x131313, 0xBEBEBE, 0xFFFFFF}},
    {0x80000118, {0xD5CEC9, 0xFFFFFF, 0x1C1C1C, 0x000000}},
    {0x80000119, {0xD5CEC9, 0xFFFFFF, 0x1C1C1C, 0x000000}},
    {0x80000190, {0xFFFAF5, 0x000000, 0xE0E0E0, 0x000000}},
    {0x80000191, {0x443322, 0xFFFFFF, 0x000000, 0xFFFFFF}},
};

// The dark scheme's system colours; -1 takes the system button face.
constexpr std::int64_t kDarkSystem[][2] = {
    {1, 0x000000},  {2, 0x0F0F0F},  {3, 0x000000},  {4, -1},        {5, 0x252525},
    {6, 0x323232},  {7, 0xFFFFFF},  {8, 0xFFFFFF},  {9, 0xFFFFFF},  {13, 0x1E1E1E},
    {14, 0xFFFFFF}, {15, 0x0F0F0F}, {16, 0x000000}, {17, 0x818181}, {18, 0xFFFFFF},
    {19, 0x818181}, {20, 0x252525}, {21, 0x000000}, {22, 0x808080},
};
constexpr int kColorHighlight = 13;
constexpr int kColorBtnFace = 15;

// Null until the first scheme is constructed. These atomics are constant-initialised, so the
// scheme constructors can use them during static start-up.
std::atomic<SColorScheme*> g_current{nullptr};
std::atomic<bool> g_host{false};
std::atomic<IColorSchemeSource*> g_source{nullptr};

struct Schemes {
  SColorScheme standard{0};
  SColorScheme dark{1};
};
// Members are constructed in declaration order, so standard claims the empty g_current before dark
// and starts as the current scheme. The local static also makes the pair exist when other static
// data asks for a colour earlier.
Schemes& TheSchemes() {
  static Schemes schemes;
  return schemes;
}
// Made with the program's static data, in the order standard, dark.
[[maybe_unused]] const Schemes& g_made = TheSchemes();

}  // namespace

SColorScheme::SColorScheme(int kind) {
  std::lock_guard<std::mutex> guard(mutex_);
  SColorScheme* none = nullptr;
  g_current.compare_exchange_strong(none, this);
  Initialize(kind);
}

SColorScheme::~SColorScheme() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& [id, brush] : brushes_) plat::ui::DeleteObject(brush);
  brushes_.clear();
  SColorScheme* self = this;
  // Withdraws the pointer if it still names this scheme, so that it does not dangle; another
  // current scheme stays.
  g_current.compare_exchange_strong(self, nullptr);
}

// Later steps overwrite earlier ones, so their order decides the result. In the dark table
// 0x80000071 is first 0x1C1C1C from its run, then 0xFFFFFF as a text id, and ends as Rgb(230, 230,
// 230) from kPrivateColors.
void SColorScheme::Initialize(int kind) {
  const bool dark = kind == 1;
  colors_.clear();
  for (int index : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})
    Set(static_cast<std::uint32_t>(index), plat::ui::GetSysColor(index));
  // The dark table names the same 19 indices as the list above, so the system values just read are
  // all replaced; index 4 takes the system button face.
  if (dark) {
    for (const auto& [index, value] : kDarkSystem)
      Set(static_cast<std::uint32_t>(index),
          value < 0 ? plat::ui::GetSysColor(kColorBtnFace) : static_cast<w::COLORREF>(value));
  } else {
    Set(9, 0x443322);
    Set(17, 0xADA6A1);
    Set(18, 0x443322);
  }
  // The private ids not named below keep the palette's character: light blue-grey areas with
  // dark blue-grey text, or near-black areas with white text.
  for (const Run& run : kPrivateRuns)
    for (std::uint32_t id = run.first; id <= run.last; ++id) Set(id, dark ? 0x1C1C1C : 0xEFE9E5);
  for (std::uint32_t id : kTextIds) Set(id, dark ? 0xFFFFFF : 0x443322);
  for (const Pair& p : kPrivateColors) Set(p.id, dark ? p.dark : p.standard);
  if (!dark) {
    // Both ids stand as 0 in kPrivateColors for the standard scheme, so these lines must come
    // after that loop.
    Set(0x8000000A, plat::ui::GetSysColor(kColorHighlight));
    Set(0x80000010, colors_[kColorBtnFace]);
  }
  // Copies of finished entries, so the sources have to be set by now: 0x80000017 becomes 0xE9DCD4
  // in the standard scheme and 0x5B472D in the dark one.
  Set(0x80000017, colors_[0x8000000C]);
  Set(0x80000086, colors_[0x80000077]);
  Set(0x80000085, colors_[0x80000078]);
  Set(0x80000087, colors_[0x80000078]);
  const bool host = g_host.load();
  for (const HostColor& h : kHostColors) Set(h.id, h.values[(dark ? 2 : 0) + (host ? 1 : 0)]);
  dark_ = dark;
}

void SColorScheme::ApplyHostColors(bool host) {
  for (const HostColor& h : kHostColors) colors_[h.id] = h.values[(dark_ ? 2 : 0) + (host ? 1 : 0)];
}

// Index 10, for instance, is not filled by Initialize, so it follows the system in the dark scheme
// as well.
w::COLORREF SColorScheme::GetColor(std::uint32_t id) const {
  auto it = colors_.find(id);
  if (it != colors_.end()) return it->second;
  return plat::ui::GetSysColor(static_cast<int>(id));
}

w::HBRUSH SColorScheme::GetBrush(std::uint32_t id) {
  // Held from lookup to insertion so that two threads cannot both create a brush for one id and
  // lose one of them. GetColor does not take this mutex, so calling it here cannot deadlock.
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = brushes_.find(id);
  if (it != brushes_.end()) return it->second;
  w::HBRUSH brush = plat::ui::CreateSolidBrush(GetColor(id));
  if (brush) brushes_.emplace(id, brush);
  return brush;
}

SColorScheme& StandardColorScheme() { return TheSchemes().standard; }
SColorScheme& DarkColorScheme() { return TheSchemes().dark; }

// The standard scheme answers while g_current is null, so callers need no check of their own.
static SColorScheme& Current() {
  SColorScheme* current = g_current.load();
  return current ? *current : StandardColorScheme();
}

w::COLORREF SchemeColor(std::uint32_t id) { return Current().GetColor(id); }
w::HBRUSH SchemeBrush(std::uint32_t id) { return Current().GetBrush(id); }
w::COLORREF SchemeColorFor(bool useCurrent, std::uint32_t id) {
  return useCurrent ? SchemeColor(id) : StandardSchemeColor(id);
}
w::HBRUSH SchemeBrushFor(bool useCurrent, std::uint32_t id) {
  return useCurrent ? SchemeBrush(id) : StandardColorScheme().GetBrush(id);
}
w::COLORREF StandardSchemeColor(std::uint32_t id) { return StandardColorScheme().GetColor(id); }
w::COLORREF DarkSchemeColor(std::uint32_t id) { return DarkColorScheme().GetColor(id); }
bool IsDarkSchemeCurrent() { return g_current.load() == &DarkColorScheme(); }

w::COLORREF ShadeForScheme(w::COLORREF color, double factor) {
  return IsDarkSchemeCurrent() ? ScaleColor(factor, color) : color;
}

// Kinds 3 and 7 share an id, and kind 6 looks like kind 2 because Initialize copies 0x8000000C
// into 0x80000017. Unknown kinds get 0x80000010, the button face in the standard scheme.
std::uint32_t NoteKindColorId(int kind) {
  switch (kind) {
    case 1: return 0x8000000B;
    case 2: return 0x8000000C;
    case 3:
    case 7: return 0x8000000D;
    case 4: return 0x8000000E;
    case 5: return 0x8000000F;
    case 6: return 0x80000017;
    default: return 0x80000010;
  }
}

bool IsHostDesktopMode() { return g_host.load(); }

// Trims and lowercases the value, then searches for the name anywhere in it, so extra text around
// the name does not matter and an empty value turns the flag off.
void SetHostDesktopName(std::string_view value) {
  std::string text(value);
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && space(static_cast<unsigned char>(text[start]))) ++start;
  text.erase(0, start);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool host = text.find("quillmoor") != std::string::npos;
  if (host == g_host.load()) return;
  g_host.store(host);
  // With no current scheme there is nothing to update; the flag is already stored, and Initialize
  // reads it when a scheme is made.
  if (!g_current.load()) return;
  StandardColorScheme().ApplyHostColors(host);
  DarkColorScheme().ApplyHostColors(host);
}

// --- The test seam and the controls' calls ---

namespace {
w::COLORREF SystemColor(int id) {
  // A private id is negative as an int, so its low byte is taken as the system index: 0x8000000F
  // gives 15, the button face.
  return id >= 0 ? plat::ui::GetSysColor(id) : plat::ui::GetSysColor(id & 0xFF);
}

w::COLORREF FromTable(IColorSchemeSource* source, bool dark, int id) {
  w::COLORREF color = 0;
  if (source->LookupColor(dark, id, color)) return color;
  return SystemColor(id);
}
}  // namespace

void SetColorSchemeSource(IColorSchemeSource* source) {
  g_source.store(source);
}

IColorSchemeSource* GetColorSchemeSource() {
  return g_source.load();
}

w::COLORREF GetSchemeColor(int id) {
  IColorSchemeSource* source = g_source.load();
  // The cast to unsigned keeps the bits, so the int form of 0x8000000B, which is negative, reaches
  // the private entry of that number.
  if (!source) return SchemeColor(static_cast<std::uint32_t>(id));
  if (source->IsAlternate()) return FromTable(source, true, id);
  if (id >= 0) return plat::ui::GetSysColor(id);
  return FromTable(source, false, id);
}

w::COLORREF GetSchemeColorFor(bool schemed, int id) {
  IColorSchemeSource* source = g_source.load();
  if (!source) return SchemeColorFor(schemed, static_cast<std::uint32_t>(id));
  // Tested before the sign of the id, so that system indices too come from the active table while
  // schemes are on.
  if (schemed && source->IsSchemeOn()) return FromTable(source, source->IsAlternate(), id);
  if (schemed && id >= 0) return plat::ui::GetSysColor(id);
  return FromTable(source, false, id);
}

w::COLORREF GetBuiltInSchemeColor(bool dark, int id) {
  IColorSchemeSource* source = g_source.load();
  if (!source) return dark ? DarkSchemeColor(static_cast<std::uint32_t>(id))
                           : StandardSchemeColor(static_cast<std::uint32_t>(id));
  return FromTable(source, dark, id);
}

void SelectColorScheme(bool alternate) {
  if (IColorSchemeSource* source = g_source.load()) {
    source->SelectAlternate(alternate);
    return;
  }
  g_current.store(alternate ? &DarkColorScheme() : &StandardColorScheme());
}

bool IsAlternateColorScheme() {
  IColorSchemeSource* source = g_source.load();
  return source ? source->IsAlternate() : IsDarkSchemeCurrent();
}

w::HBRUSH GetSchemeBrush(int id) {
  IColorSchemeSource* source = g_source.load();
  if (!source) return SchemeBrush(static_cast<std::uint32_t>(id));
  // The seam's tables: one brush per colour, kept for the process's life.
  static std::mutex lock;
  static std::map<w::COLORREF, w::HBRUSH> brushes;
  // Resolved before the lock is taken, so the source is not called with it held. Keying by colour
  // rather than id lets an id get a different brush after a switch of tables, while handles given
  // out earlier stay valid.
  const w::COLORREF color = GetSchemeColor(id);
  std::lock_guard<std::mutex> guard(lock);
  auto it = brushes.find(color);
  if (it == brushes.end()) it = brushes.emplace(color, plat::ui::CreateSolidBrush(color)).first;
  return it->second;
}

w::COLORREF AdjustSchemeColor(w::COLORREF color, double factor) {
  IColorSchemeSource* source = g_source.load();
  if (!source) return ShadeForScheme(color, factor);
  if (source->IsSchemeOn() && source->IsAlternate()) return ScaleColor(factor, color);
  return color;
}
