/*
 * Builds a GDI palette of greys for palette displays and keeps the process-wide colour-overlay
 * preferences. The palette kind comes from the caller, from an installed monitor object or from
 * the screen device, and the constructor turns it into an entry table that is handed to GDI once.
 * The preferences live in one mutex-guarded object that is filled from built-in defaults, loaded
 * from and saved to a control section, and marked modified by its setters. The monitor and the
 * colour table manager are plain pointers in atomics: swapping them is atomic, but their lifetime
 * stays with whoever installed them.
 */
#include "viewer/model/image_palette.h"

#include <atomic>
#include <vector>

#include "platform/ui/window.h"
#include "viewer/foundation/control_section.h"

namespace win = plat::ui::win;

namespace {

std::atomic<IImagePaletteMonitor*> g_monitor{nullptr};
std::atomic<CColorTableManager*> g_colorTableManager{nullptr};

// The initial values describe a 32-bit device without a palette. When no screen DC can be had they
// are returned unchanged, so both mode tests answer false and an automatic palette becomes kNone.
struct SScreenCaps {
  int rasterCaps = 0;
  int bitsPerPixel = 32;
};

SScreenCaps ReadScreenCaps() {
  SScreenCaps caps;
  win::HDC screen = plat::ui::GetDC(nullptr);
  if (!screen) return caps;
  caps.rasterCaps = plat::ui::GetDeviceCaps(screen, win::RASTERCAPS);
  caps.bitsPerPixel = plat::ui::GetDeviceCaps(screen, win::BITSPIXEL);
  plat::ui::ReleaseDC(nullptr, screen);
  return caps;
}

// COLORREF stores its bytes as 0x00BBGGRR, so the list reads green, red, blue, yellow, cyan,
// magenta.
constexpr win::COLORREF kBuiltInColors[] = {0x0000FF00, 0x000000FF, 0x00FF0000,
                                            0x0000FFFF, 0x00FFFF00, 0x00FF00FF};
const wchar_t kDefaultIndexKey[] = L"Graffity Default Color Index";
const wchar_t kOverlaysKey[] = L"Color Overlays";
const wchar_t kAutoButtonKey[] = L"Auto Overlay Button";
const wchar_t kCountKey[] = L"Overlay Color Count";

std::wstring ColorKey(int index) {
  return L"Overlay Color " + std::to_wstring(index);
}

}  // namespace

// The exchange hands back the former monitor in one step, so a caller can put it back later. The
// monitor is not owned and has to outlive its installation, since the mode tests call into it.
IImagePaletteMonitor* SetImagePaletteMonitor(IImagePaletteMonitor* monitor) {
  return g_monitor.exchange(monitor);
}

// ---- CImagePalette ----

CImagePalette::CImagePalette(int kind) {
  // Automatic is resolved to a concrete kind first, so the branches below see only the result. A
  // kind that is neither kSystemGrey nor kGrey builds nothing and leaves m_kind at kNone.
  if (kind == kAutomatic) {
    kind = IsSystemPaletteMode() ? kSystemGrey : IsGreyPaletteMode() ? kGrey : kNone;
  }
  if (kind == kSystemGrey) {
    win::HDC screen = plat::ui::GetDC(nullptr);
    const int size = screen ? plat::ui::GetDeviceCaps(screen, win::SIZEPALETTE) : 0;
    const int reserved = screen ? plat::ui::GetDeviceCaps(screen, win::NUMRESERVED) : 0;
    std::vector<win::PALETTEENTRY> system(static_cast<std::size_t>(size > 0 ? size : 0));
    if (screen && size > 0)
      plat::ui::GetSystemPaletteEntries(screen, 0, static_cast<win::UINT>(size), system.data());
    if (screen) plat::ui::ReleaseDC(nullptr, screen);
    Build(SystemGreyEntries(size, reserved, system.data()));
    // The kind is set even when the entry list came back empty, so a kSystemGrey object can have a
    // null handle. Callers must test GetHandle() as well as the kind.
    m_kind = kSystemGrey;
  } else if (kind == kGrey) {
    Build(GreyEntries());
    m_kind = kGrey;
  }
}

// The handle given out by GetHandle() dies here, so it must no longer be selected into a device
// context. Copying is deleted, which keeps this the single deletion.
CImagePalette::~CImagePalette() {
  if (m_palette) plat::ui::DeleteObject(m_palette);
}

std::vector<win::PALETTEENTRY> CImagePalette::SystemGreyEntries(int size, int reserved,
                                                                const win::PALETTEENTRY* system) {
  std::vector<win::PALETTEENTRY> entries;
  // This test comes before system is read, so a null pointer is fine when size is 0.
  if (size <= 0 || reserved < 0 || size - reserved <= 0) return entries;
  entries.resize(static_cast<std::size_t>(size));
  // The reserved colours sit half at the bottom and half at the top of the table, and the grey
  // ramp fills the gap. With size 256 and reserved 20, half is 10 and free is 236: entries 0 to 9
  // and 246 to 255 are copied, and 10 to 245 become greys.
  const int half = reserved / 2;
  const int free = size - reserved;
  for (int i = 0; i < half; ++i) {
    entries[i] = system[i];
    entries[size - 1 - i] = system[size - 1 - i];
  }
  for (int k = 0; k < free; ++k) {
    // Stretches the ramp over the free entries. With 236 free, k = 0 gives 0 and k = 235 gives
    // 60160 / 236 = 254, so the value stays below 256 and fits a byte.
    const auto v = static_cast<win::BYTE>(k * 256 / free);
    // PC_NOCOLLAPSE asks GDI to give the colour an unused system palette entry instead of matching
    // it to an existing one.
    entries[half + k] = win::PALETTEENTRY{v, v, v, win::PC_NOCOLLAPSE};
  }
  return entries;
}

std::vector<win::PALETTEENTRY> CImagePalette::GreyEntries() {
  std::vector<win::PALETTEENTRY> entries(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<win::BYTE>(i);
    entries[i] = win::PALETTEENTRY{v, v, v, win::PC_NOCOLLAPSE};
  }
  return entries;
}

void CImagePalette::Build(const std::vector<win::PALETTEENTRY>& entries) {
  if (entries.empty()) return;
  // LOGPALETTE ends in a variable-length entry array, so header and entries need one contiguous
  // block. The block is only needed for the CreatePalette call and is freed on return.
  std::vector<std::uint8_t> storage(sizeof(win::LOGPALETTE) +
                                    entries.size() * sizeof(win::PALETTEENTRY));
  auto* logical = new (storage.data()) win::LOGPALETTE;
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<win::WORD>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) logical->palPalEntry[i] = entries[i];
  m_palette = plat::ui::CreatePalette(logical);
}

// An installed monitor overrides the device completely. Otherwise a display of at most 8 bits per
// pixel counts as system palette mode when it reports RC_PALETTE and as grey mode when it does
// not, so the device never yields both.
bool CImagePalette::IsSystemPaletteMode() {
  if (IImagePaletteMonitor* monitor = g_monitor.load()) return monitor->GetPaletteSetting() == 1;
  const SScreenCaps caps = ReadScreenCaps();
  return (caps.rasterCaps & win::RC_PALETTE) != 0 && caps.bitsPerPixel <= 8;
}

bool CImagePalette::IsGreyPaletteMode() {
  if (IImagePaletteMonitor* monitor = g_monitor.load()) return monitor->GetPaletteSetting() == 2;
  const SScreenCaps caps = ReadScreenCaps();
  return (caps.rasterCaps & win::RC_PALETTE) == 0 && caps.bitsPerPixel <= 8;
}

// Without a monitor the answer is kNone, even if this object holds a palette.
int CImagePalette::GetActiveKind() const {
  IImagePaletteMonitor* monitor = g_monitor.load();
  return monitor && monitor->UsesPalette() ? m_kind : kNone;
}

// ---- SColorSpecs ----

SColorSpecs::SColorSpecs() {
  Reset();
}

SColorSpecs& SColorSpecs::Instance() {
  static SColorSpecs specs;
  return specs;
}

// The caller must hold m_mutex. The built-in colours are put in place but m_hasColors stays false,
// so after a reset GetColorCount() is 6 while HasColors() is false.
void SColorSpecs::ResetLocked() {
  m_defaultColorIndex = 21;
  m_colorOverlays = true;
  m_autoOverlayButton = true;
  m_colors.assign(std::begin(kBuiltInColors), std::end(kBuiltInColors));
  m_hasColors = false;
  m_modified = false;
}

void SColorSpecs::Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ResetLocked();
}

bool SColorSpecs::Load(CControlSectionModel* section) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!section) return false;
  m_defaultColorIndex = section->GetIntData(kDefaultIndexKey, 21);
  // The two switches read differently: overlays are on unless the text is "No", while the button
  // is on only for "Yes".
  m_colorOverlays = section->GetData(kOverlaysKey, L"") != L"No";
  m_autoOverlayButton = section->GetData(kAutoButtonKey, L"") == L"Yes";
  m_colors.clear();
  const int count = section->GetIntData(kCountKey, 0);
  // Without stored colours the values read just above are discarded too, and the whole set returns
  // to the defaults.
  if (count <= 0) {
    ResetLocked();
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const std::wstring key = ColorKey(i);
    if (!section->NodeExsist(key)) return false;
    m_colors.push_back(section->GetColorData(key, 0));
  }
  m_hasColors = !m_colors.empty();
  m_modified = false;
  return m_hasColors;
}

bool SColorSpecs::Save(CControlSectionModel* section) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!section || m_colors.empty()) return false;
  section->AddEntry(kDefaultIndexKey, m_defaultColorIndex);
  section->AddEntry(kOverlaysKey, std::wstring(m_colorOverlays ? L"Yes" : L"No"));
  section->AddEntry(kAutoButtonKey, std::wstring(m_autoOverlayButton ? L"Yes" : L"No"));
  // Load reads exactly this many keys, numbered from 0, so the count and the colour entries must
  // be written together.
  section->AddEntry(kCountKey, static_cast<int>(m_colors.size()));
  for (std::size_t i = 0; i < m_colors.size(); ++i)
    section->AddEntry(ColorKey(static_cast<int>(i)), ControlColor{m_colors[i]});
  m_modified = false;
  return true;
}

SColorSpecs::COLORREF SColorSpecs::GetColor(int index) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_colors.empty()) return 0x00FFFFFF;
  const int n = static_cast<int>(m_colors.size());
  // The remainder of a negative index is negative in C++, hence the correction below. With six
  // colours, index 21 gives 3 and index -1 gives 5.
  int i = index % n;
  if (i < 0) i += n;
  return m_colors[static_cast<std::size_t>(i)];
}

int SColorSpecs::GetColorCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<int>(m_colors.size());
}

bool SColorSpecs::SetColors(const COLORREF* colors, int count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!colors || count <= 0) return false;
  m_colors.assign(colors, colors + count);
  // Set without comparing old and new colours, unlike the other setters, which mark a change only
  // when the value differs.
  m_modified = true;
  return true;
}

bool SColorSpecs::SetDefaultColorIndex(int index) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (index != m_defaultColorIndex) m_modified = true;
  m_defaultColorIndex = index;
  return true;
}

int SColorSpecs::GetDefaultColorIndex() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_defaultColorIndex;
}

void SColorSpecs::SetColorOverlays(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (on != m_colorOverlays) m_modified = true;
  m_colorOverlays = on;
}

bool SColorSpecs::GetColorOverlays() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_colorOverlays;
}

void SColorSpecs::SetAutoOverlayButton(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (on != m_autoOverlayButton) m_modified = true;
  m_autoOverlayButton = on;
}

bool SColorSpecs::GetAutoOverlayButton() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_autoOverlayButton;
}

bool SColorSpecs::HasColors() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_hasColors;
}

bool SColorSpecs::IsModified() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_modified;
}

CColorTableManager* GetColorTableManager() {
  return g_colorTableManager.load();
}

// Stores the pointer without taking ownership; the former manager is neither returned nor deleted.
void SetColorTableManager(CColorTableManager* manager) {
  g_colorTableManager.store(manager);
}
