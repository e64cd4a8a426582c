/*
 * Enumerates the attached monitors, decides which of them show images and where the home rectangle
 * lies, and answers geometry, colour and calibration questions about them. EnumerateMonitors has
 * to run first: its callback fills the lists, then saved settings, sorting, the taskbar and
 * grouping shape them before a known configuration is looked for. Two lists matter afterwards, the
 * available monitors and the used ones, and an index into one is not valid for the other. Used
 * entries are copies, so clipping, top adjustments and pixel sizes live in them alone. Pixel sizes
 * come from the registry and are reloaded whenever the used list is rebuilt.
 */
#include "viewer/frames/multimonitor_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/format.h"
#include "platform/base/sysinfo.h"
#include "platform/registry/registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "platform/ui/win.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_log.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/date_time.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/main_frame.h"
#include "viewer/settings/monitor_settings.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Borrowed, not owned. The destructor of CMultimonitorSupport clears it when it points at the
// object being destroyed.
IMultiMonitorSupport* g_support = nullptr;
// A function-local static is built on first use, so it works regardless of the order in which
// other files' globals are initialised. While it is empty, Now takes the system date.
std::function<double()>& DateClock() {
  static std::function<double()> clock;
  return clock;
}

bool Meets(const RECT& a, const RECT& b) {
  return !ui::Intersect(a, b).IsEmpty();
}

// Shared edges count as contained, so a rectangle contains itself.
bool ContainsRect(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// a minus b when b covers a whole side of a; otherwise a (false for an empty result).
bool SubtractRect(RECT* out, const RECT& a, const RECT& b) {
  RECT r = a;
  // A monitor 0..1920 by 0..1080 with a bar at 1040..1080 across its full width takes the second
  // branch and ends with bottom 1040. A bar that spans neither the full height nor the full width
  // leaves the rectangle as it is.
  if (b.top <= a.top && b.bottom >= a.bottom) {
    if (b.left <= a.left && b.right > a.left) r.left = std::min(b.right, a.right);
    if (b.right >= a.right && b.left < a.right) r.right = std::max(b.left, a.left);
  } else if (b.left <= a.left && b.right >= a.right) {
    if (b.top <= a.top && b.bottom > a.top) r.top = std::min(b.bottom, a.bottom);
    if (b.bottom >= a.bottom && b.top < a.bottom) r.bottom = std::max(b.top, a.top);
  }
  // The output is left untouched when nothing remains, which lets ExcludeTaskbar keep its original
  // rectangle.
  if (r.IsEmpty()) return false;
  *out = r;
  return true;
}

// Integer halves are enough here, and negative coordinates work as well: a monitor at -1920..0 has
// its centre at -960.
ui::Point Centre(const RECT& r) {
  return ui::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Both outputs are written only on success, so callers must test the result before they read them.
bool TaskbarPosition(RECT* rect, unsigned int* edge) {
  win::APPBARDATA data;
  if (ui::SHAppBarMessage(win::ABM_GETTASKBARPOS, &data) == 0) return false;
  *rect = data.rc;
  *edge = data.uEdge;
  return true;
}

// Cuts the rectangle back to the taskbar's inner edge.
void CutAtTaskbar(RECT& r, const RECT& bar, unsigned int edge) {
  // Max and min can only shrink the rectangle. A rectangle on the far side of the bar would turn
  // inside out: with a left bar ending at 62, a monitor at -1920..0 would get left 62. Callers
  // therefore check first that the bar meets the monitor.
  switch (edge) {
    case win::ABE_LEFT:
      r.left = std::max(r.left, bar.right);
      break;
    case win::ABE_TOP:
      r.top = std::max(r.top, bar.bottom);
      break;
    case win::ABE_RIGHT:
      r.right = std::min(r.right, bar.left);
      break;
    default:
      r.bottom = std::min(r.bottom, bar.top);
      break;
  }
}

// All three rectangles lose the strip together, so that the later extending and clipping start
// from the same edge.
void CutMonitor(CMonitorInfo& m, const RECT& bar, unsigned int edge) {
  CutAtTaskbar(m.m_rect, bar, edge);
  CutAtTaskbar(m.m_rectUsable, bar, edge);
  CutAtTaskbar(m.m_rectExtended, bar, edge);
}

// Widened before the multiplication, so that the area, and the group totals built from it, do not
// overflow an int.
long long PixelArea(const CMonitorInfo& m) {
  return static_cast<long long>(m.Width()) * m.Height();
}

// The first monitor speaks for the whole group, since BuildGroups puts only monitors of equal size
// together. The group must not be empty. A square monitor counts as landscape here, while
// BuildDisplayClasses counts it as portrait.
bool Landscape(const MonitorList& g) {
  return g.front().Width() >= g.front().Height();
}
bool Portrait(const MonitorList& g) {
  return g.front().Width() < g.front().Height();
}
// Colour type 2 comes either from a display of at most 8 bits without palette entries (see Fill)
// or from GRAYSCALE=1 in a settings entry.
bool Grey(const MonitorList& g) {
  return g.front().m_nColourType == 2;
}

// Must equal, character for character, the text before EXCLUDED= in a settings entry. A 1920 by
// 1080 monitor with 32 bits and colour type 0 gives its device name followed by
// ":1920:1080:32:0;". A change of this format would detach the saved entries from their monitors.
std::wstring Descriptor(const CMonitorInfo& m) {
  return plat::Format(L"%s:%d:%d:%d:%d;", m.m_strDeviceName.c_str(), m.Width(), m.Height(),
                      m.m_nBitsPerPixel, m.m_nColourType);
}

// The single character after the key, empty when the key is missing or ends the entry.
std::wstring ValueAfter(const std::wstring& entry, const wchar_t* key) {
  // For the key RESOLUTION= an entry containing "RESOLUTION=2" yields "2". Longer values are cut
  // to their first character, so the settings handled this way must fit in one.
  const std::size_t at = entry.find(key);
  if (at == std::wstring::npos) return {};
  const std::size_t v = at + std::wcslen(key);
  if (v >= entry.size()) return {};
  return entry.substr(v, 1);
}

// A registry subkey's default value, empty when missing.
std::wstring ReadDefault(plat::HKEY root, const std::wstring& subkey) {
  if (!root) return {};
  plat::HKEY key = nullptr;
  // A key that cannot be opened, a value that cannot be read and an empty value all look the same
  // to the caller, which is what makes the fallback in ReadFirst work.
  if (plat::reg::OpenKey(root, subkey.c_str(), &key) != ERROR_SUCCESS) return {};
  std::wstring value;
  if (plat::reg::GetString(key, nullptr, &value) != ERROR_SUCCESS) value.clear();
  plat::reg::CloseKey(key);
  return value;
}

// Creates the subkey when needed. The false result is used by callers to try the other registry
// root, so a refused write must not be reported as success.
bool WriteDefault(plat::HKEY root, const std::wstring& subkey, const std::wstring& value) {
  if (!root) return false;
  plat::HKEY key = nullptr;
  if (plat::reg::CreateKey(root, subkey.c_str(), &key) != ERROR_SUCCESS) return false;
  const bool ok = plat::reg::SetString(key, nullptr, value) == ERROR_SUCCESS;
  plat::reg::CloseKey(key);
  return ok;
}

// The first non-empty of the two keys' values.
std::wstring ReadFirst(plat::HKEY first, plat::HKEY second, const std::wstring& subkey) {
  // The argument order sets the priority: calibration time, user name and pixel sizes ask the user
  // key first, the never-expires switch asks the machine key first.
  std::wstring v = ReadDefault(first, subkey);
  if (v.empty()) v = ReadDefault(second, subkey);
  return v;
}

// Empty text, text without a leading number, infinity and NaN all become 0, which the calibration
// code reads as "not set". Text after the number is ignored, so "0.25mm" gives 0.25.
double ParseNumber(const std::wstring& text) {
  if (text.empty()) return 0;
  wchar_t* end = nullptr;
  const double v = std::wcstod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return 0;
  return v;
}

const wchar_t kUserNameKey[] = L"Multimonitor\\UserName";
const wchar_t kTimeKey[] = L"Multimonitor\\CalibrationTime";
const wchar_t kNeverExpiresKey[] = L"Multimonitor\\CalibrationNeverExpires";

// The device name is stripped of its backslashes because they would otherwise split the path into
// further key levels. The adapter name is part of the path, so the same display name on another
// adapter has its own calibration.
std::wstring PixelKey(const CMonitorInfo& m, const wchar_t* which) {
  return L"Multimonitor\\" + CMultimonitorSupport::CleanDeviceName(m.m_strDeviceName) + L"\\" +
         m.m_strAdapterName + L"\\" + which;
}

// Null without a shell; the helpers above accept that and report empty or false. The handle
// belongs to the shell, and nothing here closes it.
plat::HKEY UserKey() {
  IFrameShell* shell = GetFrameShell();
  return shell ? shell->GetUserSettingsKey() : nullptr;
}
plat::HKEY MachineKey() {
  IFrameShell* shell = GetFrameShell();
  return shell ? shell->GetMachineSettingsKey() : nullptr;
}

}  // namespace

// Takes no ownership. The object has to outlive its registration, or be replaced by null before it
// goes away.
void SetMultiMonitorSupport(IMultiMonitorSupport* support) {
  g_support = support;
}
IMultiMonitorSupport* GetMultiMonitorSupport() {
  return g_support;
}

// ---- CMonitorInfo

void CMonitorInfo::Fill(win::HMONITOR monitor, win::HDC dc, const RECT& rect,
                        bool singleMonitorSystem) {
  // The three rectangles start equal and part later: the plain one loses the taskbar strip, the
  // usable one is clipped to the application area and the MDI client, the extended one grows into
  // free space around the monitor.
  m_rect = m_rectUsable = m_rectExtended = rect;
  m_nBitsPerPixel = ui::GetDeviceCaps(dc, win::BITSPIXEL);
  m_nColourType = 0;
  m_bPrimary = false;
  m_hMonitor = monitor;
  // Stays true when the monitor information cannot be read, so such a monitor does not by itself
  // trigger the cut in ApplyTaskbarToUsedMonitors.
  m_bWorkAreaIsFull = true;
  m_nWidthMm = ui::GetDeviceCaps(dc, win::HORZSIZE);
  m_nHeightMm = ui::GetDeviceCaps(dc, win::VERTSIZE);
  // Squared as doubles to avoid integer overflow. A 1920 by 1080 monitor gives about 2202.9.
  m_dDiagonalPixels = std::sqrt(static_cast<double>(rect.Height()) * rect.Height() +
                                static_cast<double>(rect.Width()) * rect.Width());
  // Copies of this record share the handle, so no record may delete it. AddMonitor puts it on the
  // list that ReleaseDcs frees.
  m_hMemoryDc = ui::CreateCompatibleDC(dc);
  m_bEnabled = true;
  if (!singleMonitorSystem) {
    win::MONITORINFOEX info;
    if (ui::GetMonitorInfo(monitor, &info)) {
      m_strDeviceName = info.szDevice;
      win::DISPLAY_DEVICE device;
      int counted = 0;
      for (DWORD n = 0; ui::EnumDisplayDevices(nullptr, n, &device, 0); ++n) {
        // Detached and mirroring devices are passed over without being counted, so the display
        // number is a position, starting at 1, among the displays that really show the desktop. If
        // the second of three devices is detached, the third gets number 2.
        if (!(device.StateFlags & win::DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) ||
            (device.StateFlags & win::DISPLAY_DEVICE_MIRRORING_DRIVER))
          continue;
        ++counted;
        if (m_strDeviceName == device.DeviceName) {
          m_strAdapterName = device.DeviceString;
          m_nDisplayNumber = counted;
          break;
        }
        device = win::DISPLAY_DEVICE();
      }
      m_bPrimary = (info.dwFlags & win::MONITORINFOF_PRIMARY) != 0;
      m_bWorkAreaIsFull = info.rcMonitor == info.rcWork;
    }
  }
  if (m_nBitsPerPixel <= 8) {
    // With a null buffer the call returns the number of palette entries. Zero means the display
    // has no changeable palette and is treated as grayscale, type 2; otherwise it is a palette
    // display, type 1. Deeper displays keep type 0.
    const int n = static_cast<int>(ui::GetSystemPaletteEntries(dc, 0, 0, nullptr));
    m_nColourType = n == 0 ? 2 : 1;
    m_bNoPalette = n <= 0;
  }
}

// ---- CMultimonitorSupport

CMultimonitorSupport::CMultimonitorSupport() = default;

CMultimonitorSupport::~CMultimonitorSupport() {
  // Another registered support object is left alone; only a pointer to this one would dangle.
  if (g_support == this) g_support = nullptr;
  ReleaseDcs();
}

// Built on the first call and kept until the program ends. It does not register itself:
// GetMultiMonitorSupport returns whatever SetMultiMonitorSupport was given.
CMultimonitorSupport& CMultimonitorSupport::Instance() {
  static CMultimonitorSupport support;
  return support;
}

// Leaves the handles in the monitor records dangling, so the records have to be dropped or
// replaced right after, as EnumerateMonitors does.
void CMultimonitorSupport::ReleaseDcs() {
  for (win::HDC dc : m_ownedDcs)
    if (dc) ui::DeleteDC(dc);
  m_ownedDcs.clear();
}

// A monitor wholly above comes first; monitors that overlap in height go from left to right. This
// is no true ordering. Take A at left 200, height 0..100, B at left 100, height 50..150, and C at
// left 0, height 120..220: A precedes C, C precedes B and B precedes A. A library sort must not be
// given this predicate.
bool CMultimonitorSupport::ComesBefore(const CMonitorInfo& a, const CMonitorInfo& b) {
  return a.m_rect.bottom <= b.m_rect.top ||
         (a.m_rect.top < b.m_rect.bottom && a.m_rect.left < b.m_rect.left);
}

// An insertion sort, which ends with any predicate, even one that runs in circles. Each monitor is
// first compared with the front, then moved back from the end past those it precedes. Monitors of
// which neither precedes the other keep their order.
void CMultimonitorSupport::SortMonitors(MonitorList& list) {
  MonitorList sorted;
  sorted.reserve(list.size());
  for (const CMonitorInfo& m : list) {
    if (!sorted.empty() && ComesBefore(m, sorted.front())) {
      sorted.insert(sorted.begin(), m);
      continue;
    }
    std::size_t pos = sorted.size();
    while (pos > 0 && ComesBefore(m, sorted[pos - 1])) --pos;
    sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(pos), m);
  }
  list.swap(sorted);
}

RECT CMultimonitorSupport::GetGroupRect(const MonitorList& list) {
  if (list.empty()) return RECT{};
  RECT r = list.front().m_rect;
  // Only a monitor that starts exactly where the joined rectangle ends is added. Monitors at
  // 0..1920, 1920..3840 and 4000..5920 give 0..3840, as the gap stops the growth. The list should
  // be sorted, since one pass is made and a left neighbour that comes later is not picked up.
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].m_rect.left == r.right) r = ui::Union(r, list[i].m_rect);
  return r;
}

// Names are compared as text, so a name ending in 10 sorts before one ending in 2. An empty list
// also returns 0; callers that index with the result must pass a list with entries.
int CMultimonitorSupport::GetLowestDeviceNameIndex(const MonitorList& list) {
  int best = 0;
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].m_strDeviceName < list[static_cast<std::size_t>(best)].m_strDeviceName)
      best = static_cast<int>(i);
  return best;
}

std::wstring CMultimonitorSupport::CleanDeviceName(const std::wstring& name) {
  std::wstring out;
  for (wchar_t c : name)
    if (c != L'\\' && c != L'.' && c != L',') out += c;
  return out;
}

// Identifies the arrangement when the saved monitor settings are loaded. Two 1920 by 1080 monitors
// with 32 bits and type 0 give "0:1920:1080:32:0;1:1920:1080:32:0;". The position is part of the
// text, so the enumerated list has to be sorted first, as ApplyMonitorSettings does.
std::wstring CMultimonitorSupport::ArrangementKey() const {
  std::wstring key;
  for (std::size_t i = 0; i < m_enumerated.size(); ++i) {
    const CMonitorInfo& m = m_enumerated[i];
    key += plat::Format(L"%d:%d:%d:%d:%d;", static_cast<int>(i), m.Width(), m.Height(),
                        m.m_nBitsPerPixel, m.m_nColourType);
  }
  return key;
}

// Carries the support object through the enumeration's plain callback parameter. It may live on
// the caller's stack because EnumDisplayMonitors finishes all callbacks before it returns.
struct MonitorEnumContext {
  CMultimonitorSupport* support;
  static win::BOOL Callback(win::HMONITOR monitor, win::HDC dc, RECT* rect, win::LPARAM data) {
    auto* self = reinterpret_cast<MonitorEnumContext*>(data);
    // The layer hands no per-monitor DC: an information context of the monitor's display
    // answers for it.
    win::HDC own = nullptr;
    if (!dc) {
      win::MONITORINFOEX info;
      if (ui::GetMonitorInfo(monitor, &info)) own = ui::CreateDC(nullptr, info.szDevice, nullptr, nullptr);
      dc = own;
    }
    CMonitorInfo record;
    record.Fill(monitor, dc, *rect);
    self->support->AddMonitor(record);
    // Fill has already read the capabilities and made its own compatible DC, so this temporary one
    // is no longer needed. A DC handed in by the enumeration is not ours to delete.
    if (own) ui::DeleteDC(own);
    return win::TRUE;
  }
};

// All three lists start with the same records. The enumerated list stays complete, the available
// list loses excluded monitors, and the used list is narrowed to the chosen ones. The record's
// memory DC becomes the property of this object.
void CMultimonitorSupport::AddMonitor(const CMonitorInfo& info) {
  if (info.m_bPrimary) m_rectPrimary = info.m_rect;
  m_ownedDcs.push_back(info.m_hMemoryDc);
  m_enumerated.push_back(info);
  m_used.push_back(info);
  m_monitors.push_back(info);
  // The diagonal of a 1280 by 1024 screen, about 1639.2 pixels, against which GetPixelSizeForView
  // scales.
  m_dReferenceDiagonal = std::sqrt(1280.0 * 1280.0 + 1024.0 * 1024.0);
  // The first monitor sets the box outright. Starting from the zeros would keep 0 as an edge even
  // if no monitor reaches it. The order is left, right, top, bottom.
  if (m_enumerated.size() == 1) {
    m_boundingBox[0] = info.m_rect.left;
    m_boundingBox[1] = info.m_rect.right;
    m_boundingBox[2] = info.m_rect.top;
    m_boundingBox[3] = info.m_rect.bottom;
  } else {
    m_boundingBox[0] = std::min(m_boundingBox[0], info.m_rect.left);
    m_boundingBox[1] = std::max(m_boundingBox[1], info.m_rect.right);
    m_boundingBox[2] = std::min(m_boundingBox[2], info.m_rect.top);
    m_boundingBox[3] = std::max(m_boundingBox[3], info.m_rect.bottom);
  }
}

// Returns false when no monitor is available, and then groups and classes stay empty. The home
// rectangle is not reset with the rest: one set earlier is kept unless a detected configuration
// assigns a new one.
bool CMultimonitorSupport::EnumerateMonitors() {
  // A new enumeration discards the previous one.
  ReleaseDcs();
  m_enumerated.clear();
  m_used.clear();
  m_monitors.clear();
  m_groups.clear();
  m_displayClasses.clear();
  m_shownDisplayClasses.clear();
  m_displayClassSet.clear();
  m_settingsEntries.clear();
  m_strConfigurationName.clear();

  m_bIgnoreGrayscaleCheck = false;
  m_bSingleMonitorArea = false;
  m_rectPrimary = RECT{};
  std::fill(std::begin(m_boundingBox), std::end(m_boundingBox), 0);

  m_rectApplicationArea = RECT{ui::GetSystemMetrics(win::SM_XVIRTUALSCREEN),
                               ui::GetSystemMetrics(win::SM_YVIRTUALSCREEN),
                               ui::GetSystemMetrics(win::SM_CXVIRTUALSCREEN),
                               ui::GetSystemMetrics(win::SM_CYVIRTUALSCREEN)};
  win::HDC screen = ui::GetDC(nullptr);
  MonitorEnumContext context{this};
  ui::EnumDisplayMonitors(screen, nullptr, &MonitorEnumContext::Callback,
                          reinterpret_cast<win::LPARAM>(&context));
  ui::ReleaseDC(nullptr, screen);

  // Runs before sorting and grouping because it can remove monitors and change their colour type,
  // and the groups depend on both.
  ApplyMonitorSettings();

  SortMonitors(m_monitors);
  SortMonitors(m_used);
  if (m_monitors.empty()) {
    plat::DebugOutput(plat::Format(L"The available monitors for usage = %d\n", 0));
    return false;
  }

  win::APPBARDATA state;
  RECT bar;
  unsigned int edge = 0;
  // A bar that hides itself takes no lasting space, so then nothing is cut.
  if (TaskbarPosition(&bar, &edge) &&
      !(ui::SHAppBarMessage(win::ABM_GETSTATE, &state) & win::ABS_AUTOHIDE)) {
    // Only when the taskbar lies on the primary monitor: a taskbar on another monitor would
    // otherwise cut the primary away.
    for (MonitorList* list : {&m_monitors, &m_used})
      for (CMonitorInfo& m : *list)
        if (m.m_bPrimary && Meets(bar, m.m_rect)) CutMonitor(m, bar, edge);
  }

  // Groups and classes are formed from neighbours in the list, so they need it sorted, and they
  // copy the records, so they need the taskbar already cut off.
  BuildGroups();
  BuildDisplayClasses();

  if (!DetectConfiguration()) {
    const MonitorList* chosen = nullptr;
    // Compares whole groups by total pixels: two 1920 by 1080 monitors, 4,147,200 pixels, beat one
    // of 2560 by 1440 with 3,686,400. On equal totals the deeper colour wins, then the earlier
    // group. With colourOnly the result can be null, and the choices below take over.
    auto largest = [this](bool colourOnly) -> const MonitorList* {
      const MonitorList* best = nullptr;
      long long bestArea = -1;
      for (const MonitorList& g : m_groups) {
        if (colourOnly && g.front().m_nColourType != 0) continue;
        const long long area = PixelArea(g.front()) * static_cast<long long>(g.size());
        if (!best || area > bestArea ||
            (area == bestArea && g.front().m_nBitsPerPixel > best->front().m_nBitsPerPixel)) {
          best = &g;
          bestArea = area;
        }
      }
      return best;
    };
    if (m_bColourSeries) chosen = largest(true);
    if (!chosen && m_groups.size() == 1) chosen = &m_groups.front();
    if (!chosen && m_groups.size() >= 2) {
      const MonitorList* g = nullptr;
      const MonitorList* many = nullptr;
      for (const MonitorList& group : m_groups) {
        if (!g && group.front().m_nColourType == 2) g = &group;
        if (!many && group.size() > 1) many = &group;
      }
      // The first grayscale group becomes the image area, and the home rectangle goes to a colour
      // monitor close to it. Without a grayscale group, the first group of several monitors is
      // taken, or else the largest.
      if (g) {
        m_rectApplicationArea = GetGroupRect(*g);
        m_bSingleMonitorArea = g->size() == 1;
        m_used = *g;
        for (const MonitorList& group : m_groups) {
          if (group.front().m_nColourType != 0) continue;
          const int centre = (m_rectApplicationArea.left + m_rectApplicationArea.right) / 2;
          const CMonitorInfo* closest = nullptr;
          int distance = 0;
          for (const CMonitorInfo& m : group) {
            // Just the horizontal distance between the centres counts. On a tie the monitor
            // earlier in the list stays.
            const int d = std::abs((m.m_rect.left + m.m_rect.right) / 2 - centre);
            if (!closest || d < distance) closest = &m, distance = d;
          }
          if (m_rectHome.IsEmpty()) m_rectHome = closest->m_rect;
          ExcludeTaskbar(m_rectHome);
          RecomputeHomeOffMonitor();
          break;
        }
      } else {
        chosen = many ? many : largest(false);
      }
    }
    if (chosen) UseGroup(*chosen);
  }

  SortMonitors(m_used);
  ApplyTaskbarToUsedMonitors();

  // Keeps the outcome of the detection before the used list is widened below; from here on it
  // survives only in these two members, the configuration name and the home rectangle.
  m_rectConfiguredArea = m_rectApplicationArea;
  m_nConfiguredMonitorCount = static_cast<int>(m_used.size());

  if (m_monitors.size() == 1) {
    m_bSingleMonitorArea = true;
    m_rectApplicationArea = GetGroupRect(m_groups.front());
    m_used = m_groups.front();
  } else {
    m_bSingleMonitorArea = false;
    // With several monitors, each available one is used, whatever subset the configuration had
    // picked. The area is measured again because it belongs to the new list.
    m_used = m_monitors;
    m_rectApplicationArea = GetGroupRect(m_used);
  }

  SortMonitors(m_used);
  RECT candidate = m_used.empty() ? m_monitors.front().m_rect : m_used.front().m_rect;
  for (const CMonitorInfo& m : m_monitors) {
    const bool used = std::any_of(m_used.begin(), m_used.end(), [&](const CMonitorInfo& u) {
      return u.m_hMonitor == m.m_hMonitor;
    });
    if (!used) {
      candidate = m.m_rect;
      break;
    }
  }
  // A home rectangle set by the detection or kept from before has priority; the first monitor just
  // fills the gap.
  if (m_rectHome.IsEmpty()) m_rectHome = candidate;
  ExcludeTaskbar(m_rectHome);
  RecomputeHomeOffMonitor();

  m_bPrimaryAtBottom =
      static_cast<double>(m_rectPrimary.bottom) == static_cast<double>(m_rectApplicationArea.bottom);

  // Both calls work on the final list and area, so nothing before this point may be moved below
  // them. Calibration is loaded last because the used records were replaced above and sizes stored
  // earlier would be lost.
  ExtendUsedMonitorRects();
  ClipUsedMonitorRects();
  m_shownDisplayClasses = m_displayClasses;
  LoadCalibration();
  return true;
}

void CMultimonitorSupport::UseGroup(const MonitorList& group) {
  const MonitorList copy = group;
  m_rectApplicationArea = GetGroupRect(copy);
  m_bSingleMonitorArea = copy.size() == 1;
  m_used = copy;
}

// Compares each monitor with its predecessor alone. If a different monitor stands between two
// equal ones, three groups result, not two. The groups hold copies of the records.
void CMultimonitorSupport::BuildGroups() {
  m_groups.clear();
  for (std::size_t i = 0; i < m_monitors.size(); ++i) {
    const CMonitorInfo& m = m_monitors[i];
    if (i > 0) {
      const CMonitorInfo& p = m_monitors[i - 1];
      if (m.Width() == p.Width() && m.Height() == p.Height() &&
          m.m_nBitsPerPixel == p.m_nBitsPerPixel && m.m_nColourType == p.m_nColourType) {
        m_groups.back().push_back(m);
        continue;
      }
    }
    m_groups.push_back(MonitorList{m});
  }
}

// Like the groups, but by colour type, resolution class and orientation, so monitors of slightly
// different size can share a class. Members are neighbours in the available list; first index and
// count therefore describe them completely, which GetDisplayClassForMonitor relies on.
void CMultimonitorSupport::BuildDisplayClasses() {
  m_displayClasses.clear();
  m_displayClassSet.clear();
  for (std::size_t i = 0; i < m_monitors.size(); ++i) {
    const CMonitorInfo& m = m_monitors[i];
    int resolution;
    // A class of 0 to 2 from the settings wins, -1 means measure, and other values become 4.
    // Measured, 1280 by 1024 (1,310,720 pixels) is class 0, 1920 by 1080 (2,073,600) is class 1
    // and 2048 by 2560 (5,242,880) is class 2.
    if (m.m_nResolutionClass >= 0 && m.m_nResolutionClass <= 2)
      resolution = m.m_nResolutionClass;
    else if (m.m_nResolutionClass != -1)
      resolution = 4;
    else {
      const long long pixels = PixelArea(m);
      resolution = pixels < 2000000 ? 0 : pixels < 5000000 ? 1 : 2;
    }
    const int portrait = m.Width() <= m.Height() ? 1 : 0;
    if (!m_displayClasses.empty()) {
      SDisplayClass& last = m_displayClasses.back();
      if (last.colourType == m.m_nColourType && last.resolutionClass == resolution &&
          last.portrait == portrait) {
        ++last.count;
        last.monitors.push_back(m);
        continue;
      }
    }
    SDisplayClass c;
    c.colourType = m.m_nColourType;
    c.resolutionClass = resolution;
    c.portrait = portrait;
    c.classIndex = static_cast<int>(m_displayClasses.size());
    c.count = 1;
    c.firstMonitorIndex = static_cast<int>(i);
    c.monitors.push_back(m);
    m_displayClasses.push_back(c);
  }
  m_displayClassSet = m_displayClasses;
  // A second view of the same classes, from small to large monitors. The class index still names
  // the position in the unsorted list, and it settles ties.
  std::stable_sort(m_displayClassSet.begin(), m_displayClassSet.end(),
                   [](const SDisplayClass& a, const SDisplayClass& b) {
                     const long long pa = PixelArea(a.monitors.front());
                     const long long pb = PixelArea(b.monitors.front());
                     return pa != pb ? pa < pb : a.classIndex < b.classIndex;
                   });
}

// The enumerated list is sorted first since the settings key contains positions. The other two
// lists are still in enumeration order here.
void CMultimonitorSupport::ApplyMonitorSettings() {
  SortMonitors(m_enumerated);
  const std::wstring key = ArrangementKey();
  Config::CMonitorSetting setting;
  setting.LoadSetting(key);
  m_settingsEntries = setting.GetUserMonitors();

  // An index into the available list as it stands now, before sorting. -1 means that no monitor is
  // to be left out.
  int exclude = -1;
  if (IFrameShell* shell = GetFrameShell()) {
    const std::wstring text = shell->GetExcludeMonitorOption();
    if (!text.empty()) exclude = static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
  }

  for (const std::wstring& entry : m_settingsEntries) {
    const std::size_t at = entry.find(L"EXCLUDED=");
    // The descriptor is everything before EXCLUDED=. An entry without that key gets an empty
    // descriptor and is skipped, even if it carries other values.
    const std::wstring descriptor = at == std::wstring::npos ? std::wstring() : entry.substr(0, at);
    const std::wstring excluded = ValueAfter(entry, L"EXCLUDED=");
    const std::wstring grayscale = ValueAfter(entry, L"GRAYSCALE=");
    const std::wstring resolution = ValueAfter(entry, L"RESOLUTION=");
    for (std::size_t i = 0; i < m_monitors.size(); ++i) {
      CMonitorInfo& m = m_monitors[i];
      if (descriptor.empty() || Descriptor(m) != descriptor) continue;
      // The lists hold separate copies, so each setting has to be written to both. This happens
      // before the removal below, after which the reference to the monitor is no longer valid.
      auto apply = [&](CMonitorInfo& target) {
        if (grayscale == L"1") target.m_nColourType = 2;
        if (!resolution.empty()) target.m_nResolutionClass = resolution[0] - L'0';
      };
      for (CMonitorInfo& u : m_used)
        if (u.m_hMonitor == m.m_hMonitor) apply(u);
      apply(m);
      if (excluded == L"1") {
        // Copied out because erasing shifts the records the reference points into.
        const win::HMONITOR handle = m.m_hMonitor;
        m_used.erase(std::remove_if(m_used.begin(), m_used.end(),
                                    [&](const CMonitorInfo& u) { return u.m_hMonitor == handle; }),
                     m_used.end());
        m_monitors.erase(m_monitors.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps the option's index on the same monitor: with index 2 and monitor 0 removed it
        // becomes 1. If the removed monitor is the one the option names, the option has been
        // fulfilled.
        if (exclude == static_cast<int>(i))
          exclude = -1;
        else if (exclude > static_cast<int>(i))
          --exclude;
      }
      break;
    }
  }

  // The option may remove only an outer monitor, and not the last one. With three side by side,
  // index 1 is refused, because the image area would fall into two parts, while 0 and 2 are
  // accepted. Monitors stacked with the same left or right edge do not stand in each other's way.
  if (m_monitors.size() > 1 && exclude >= 0 && exclude < static_cast<int>(m_monitors.size())) {
    const CMonitorInfo& m = m_monitors[static_cast<std::size_t>(exclude)];
    bool rightmost = true, leftmost = true;
    for (const CMonitorInfo& o : m_monitors) {
      if (o.m_hMonitor == m.m_hMonitor) continue;
      if (o.m_rectExtended.right > m.m_rectExtended.right &&
          o.m_rectExtended.left != m.m_rectExtended.left)
        rightmost = false;
      if (o.m_rectExtended.left < m.m_rectExtended.left &&
          o.m_rectExtended.right != m.m_rectExtended.right)
        leftmost = false;
    }
    if (rightmost || leftmost) {
      const win::HMONITOR handle = m.m_hMonitor;
      m_used.erase(std::remove_if(m_used.begin(), m_used.end(),
                                  [&](const CMonitorInfo& u) { return u.m_hMonitor == handle; }),
                   m_used.end());
      m_monitors.erase(m_monitors.begin() + exclude);
    }
  }

  // When the settings exclude everything, the complete list is restored, so the viewer still has a
  // monitor. The enumerated copies carry none of the overrides applied above.
  if (m_monitors.empty()) {
    m_monitors = m_enumerated;
    m_used = m_enumerated;
  }
}

// Besides logging, this stores the name, so a configuration that is recognised but not passed
// through here would stay nameless.
void CMultimonitorSupport::LogDetectedConfiguration(const wchar_t* name) {
  m_strConfigurationName = name;
  const std::wstring text =
      std::wstring(L"CMultimonitorSupport: detected configuration is \"") + name + L"\"";
  WriteDebugLog(text);
  plat::DebugOutput(text + L"\n");
}

bool CMultimonitorSupport::DetectConfiguration() {
  const bool anyGrey = std::any_of(m_monitors.begin(), m_monitors.end(),
                                   [](const CMonitorInfo& m) { return m.m_nColourType == 2; });
  // Colour layouts are tried only when no monitor is grayscale. If none fits, the second call
  // returns false at once because it wants a mixture, and EnumerateMonitors falls back to its
  // general choice.
  if (!anyGrey && DetectColourConfiguration()) return true;
  return DetectGrayscaleConfiguration();
}

// Each match sets the used group, the area, the home rectangle and the name together, and the
// first match wins. A false result leaves the members as they were, since reordering is tried on a
// copy.
bool CMultimonitorSupport::DetectColourConfiguration() {
  const std::size_t n = m_monitors.size();
  const std::size_t G = m_groups.size();
  auto homeAt = [this](const MonitorList& g) {
    m_rectHome = g[static_cast<std::size_t>(GetLowestDeviceNameIndex(g))].m_rect;
  };
  auto result = [this](const MonitorList& g) {
    m_rectApplicationArea = GetGroupRect(g);
    m_used = g;
    m_bSingleMonitorArea = false;
  };
  if (n == 1) {
    m_bSingleMonitorArea = true;
    m_rectApplicationArea = GetGroupRect(m_groups[0]);
    m_used = m_groups[0];
    m_rectHome = m_rectApplicationArea;
    LogDetectedConfiguration(L"One Color Landscape Monitor");
    return true;
  }
  if (G == 1 && m_groups[0].size() == 2) {
    result(m_groups[0]);
    homeAt(m_groups[0]);
    LogDetectedConfiguration(L"Two Color Landscape Monitors (Same Resolution)");
    return true;
  }
  // The first monitor in sort order also gets a group of its own. With three monitors it leaves
  // the image group, so two remain; with four it stays in both.
  if (G == 1 && (m_groups[0].size() == 3 || m_groups[0].size() == 4)) {
    const bool three = m_groups[0].size() == 3;
    homeAt(m_groups[0]);
    MonitorList copy = m_groups[0];
    SortMonitors(copy);
    m_groups.push_back(MonitorList{copy.front()});
    // The home rectangle was already set by homeAt, so without force this call keeps it, unless it
    // was empty, and just takes the taskbar off and updates the off-monitor flag.
    SetHomeRect(copy.front().m_rect, false);
    if (three) copy.erase(copy.begin());
    m_groups[0] = copy;
    result(m_groups[0]);
    LogDetectedConfiguration(three ? L"Three Color Landscape Monitors (Same Resolution)"
                                   : L"Four Color Landscape Monitors (Same Resolution)");
    return true;
  }
  if (G != 2) return false;
  // Puts the smaller group first, so each test below needs to be written for one order only. The
  // copy replaces the groups once a test succeeds.
  std::vector<MonitorList> swapped = m_groups;
  if (swapped[1].size() < swapped[0].size()) std::swap(swapped[0], swapped[1]);
  // Three monitors in two groups are always one and two. The single one becomes home if it has
  // fewer pixels than each of the pair.
  if (n == 3 && PixelArea(swapped[0].front()) < PixelArea(swapped[1].front())) {
    m_groups = swapped;
    result(m_groups[1]);
    m_rectHome = GetGroupRect(m_groups[0]);
    LogDetectedConfiguration(
        L"One Landscape Color Monitor + Two Color Landscape Monitors Higher Resolution");
    return true;
  }
  if (n == 4 && swapped[0].size() == 1 && Landscape(swapped[0]) && swapped[1].size() == 3 &&
      Portrait(swapped[1])) {
    m_groups = swapped;
    result(m_groups[1]);
    m_rectHome = GetGroupRect(m_groups[0]);
    LogDetectedConfiguration(L"One Landscape Color Monitor + Three Portrait Color Monitors");
    return true;
  }
  if (m_groups[0].size() == 2 && m_groups[1].size() == 2) {
    // Two pairs are told apart by orientation first: the portrait pair shows the images and the
    // landscape pair gives the home. With equal orientation the pair with more pixels per monitor
    // shows the images.
    if (Landscape(m_groups[0]) != Landscape(m_groups[1])) {
      if (!Landscape(m_groups[0])) std::swap(m_groups[0], m_groups[1]);
      result(m_groups[1]);
      homeAt(m_groups[0]);
      LogDetectedConfiguration(L"Two Landscape Color Monitors + Two Portrait Color Monitors");
      return true;
    }
    if (PixelArea(m_groups[0].front()) > PixelArea(m_groups[1].front()))
      std::swap(m_groups[0], m_groups[1]);
    result(m_groups[1]);
    homeAt(m_groups[0]);
    LogDetectedConfiguration(L"Two Color Monitors + Two Color Monitors Higher Resolution");
    return true;
  }
  return false;
}

// Handles mixtures only; all grayscale or none at all is refused at once. Each accepted layout
// ends with a non-grayscale group at index 0, which provides the home rectangle, while the images
// go to the grayscale monitors unless colour series are preferred.
bool CMultimonitorSupport::DetectGrayscaleConfiguration() {
  const std::size_t n = m_monitors.size();
  const std::size_t G = m_groups.size();
  const std::size_t greys = static_cast<std::size_t>(std::count_if(
      m_monitors.begin(), m_monitors.end(), [](const CMonitorInfo& m) { return m.m_nColourType == 2; }));
  if (greys == 0 || greys == n) return false;
  // Looks at the groups at the moment of the call, so they have to be in their final order before
  // it is used.
  auto series = [this]() -> const MonitorList& { return m_bColourSeries ? m_groups[0] : m_groups[1]; };
  auto result = [this](const MonitorList& g) {
    const MonitorList copy = g;
    m_rectApplicationArea = GetGroupRect(copy);
    m_used = copy;
    m_bSingleMonitorArea = false;
  };
  auto homeLowest = [this]() {
    m_rectHome = m_groups[0][static_cast<std::size_t>(GetLowestDeviceNameIndex(m_groups[0]))].m_rect;
  };
  if (G == 2) {
    std::vector<MonitorList> swapped = m_groups;
    if (swapped[1].size() < swapped[0].size()) std::swap(swapped[0], swapped[1]);
    const bool colourThenGrey = !Grey(swapped[0]) && Grey(swapped[1]);
    const wchar_t* name = nullptr;
    bool lowestHome = false;
    // The smaller group comes first, so three monitors here mean one colour and two grayscale
    // ones, without a further size test.
    if (n == 3 && colourThenGrey)
      name = L"One Landscape Color Monitor + Two Grayscale Portrait  Monitors";
    else if (n == 4 && colourThenGrey && swapped[0].size() == 1 && Landscape(swapped[0]) &&
             swapped[1].size() == 3 && Portrait(swapped[1]))
      name = L"One Landscape Color Monitor + Three Grayscale Portrait Monitors";
    else if (n == 5 && colourThenGrey && swapped[0].size() == 1)
      name = L"One Landscape Color Monitor + Four Grayscale Portrait  Monitors";
    else if (n == 6 && colourThenGrey && swapped[0].size() == 2)
      name = L"Two Color Monitors + Four Portrait Grayscale Monitors", lowestHome = true;
    if (name) {
      m_groups = swapped;
      result(series());
      if (lowestHome)
        homeLowest();
      else
        m_rectHome = GetGroupRect(m_groups[0]);
      LogDetectedConfiguration(name);
      return true;
    }
    // Two pairs have equal size, so the sorting above cannot put the colour pair first; the swap
    // does.
    if (n == 4 && m_groups[0].size() == 2 && Grey(m_groups[0]) != Grey(m_groups[1])) {
      if (Grey(m_groups[0])) std::swap(m_groups[0], m_groups[1]);
      result(series());
      homeLowest();
      LogDetectedConfiguration(L"Two Landscape Color Monitors + Two Grayscale Portrait Monitors");
      return true;
    }
    return false;
  }
  if (G == 3 && n == 5) {
    std::vector<MonitorList> sorted = m_groups;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MonitorList& a, const MonitorList& b) { return a.size() < b.size(); });
    // After sorting by size the single colour monitor leads, followed by the two pairs. The swap
    // puts the grayscale pair last, so index 1 is colour and index 2 is grayscale.
    if (sorted[0].size() == 1 && !Grey(sorted[0]) && sorted[1].size() == 2 &&
        sorted[2].size() == 2 && Grey(sorted[1]) != Grey(sorted[2])) {
      if (Grey(sorted[1])) std::swap(sorted[1], sorted[2]);
      m_groups = sorted;
      result(m_bColourSeries ? m_groups[1] : m_groups[2]);
      m_rectHome = GetGroupRect(m_groups[0]);
      LogDetectedConfiguration(
          L"One Landscape Color Monitor + Two Portrait Color Monitors + Two Grayscale Portrait "
          L"Monitors");
      return true;
    }
  }
  return false;
}

// Lets each used monitor claim the unused space next to it, so that points in such a gap still
// belong to a monitor. Beside a monitor of height 1200, one of 1920 by 1080 in the same area grows
// down from 1080 to 1200.
void CMultimonitorSupport::ExtendUsedMonitorRects() {
  const RECT area = m_rectApplicationArea;
  auto fits = [&](std::size_t self, const RECT& r) {
    if (!ContainsRect(area, r)) return false;
    for (std::size_t j = 0; j < m_used.size(); ++j)
      if (j != self && Meets(r, m_used[j].m_rectExtended)) return false;
    return true;
  };
  // Earlier monitors grow first, each up, down, left, then right, so they take contested space.
  // Growth goes pixel by pixel and ends at the area's edge or at another extended rectangle. A
  // rectangle that does not lie inside the area stays unchanged.
  for (std::size_t i = 0; i < m_used.size(); ++i) {
    RECT& e = m_used[i].m_rectExtended;
    for (int direction = 0; direction < 4; ++direction) {
      for (;;) {
        RECT next = e;
        switch (direction) {
          case 0: --next.top; break;
          case 1: ++next.bottom; break;
          case 2: --next.left; break;
          default: ++next.right; break;
        }
        if (!fits(i, next)) break;
        e = next;
      }
    }
  }
}

// Starts again from the plain rectangle, so earlier top adjustments and MDI client clipping are
// discarded.
void CMultimonitorSupport::ClipUsedMonitorRects() {
  for (CMonitorInfo& m : m_used) m.m_rectUsable = ui::Intersect(m.m_rect, m_rectApplicationArea);
}

void CMultimonitorSupport::ApplyTaskbarToUsedMonitors() {
  RECT bar;
  unsigned int edge = 0;
  if (!TaskbarPosition(&bar, &edge)) return;
  // A taskbar that reserves no space leaves each work area equal to its monitor, and then nothing
  // is cut even though the bar has a position.
  const bool someNotFull = std::any_of(m_used.begin(), m_used.end(),
                                       [](const CMonitorInfo& m) { return !m.m_bWorkAreaIsFull; });
  if (!someNotFull || !Meets(bar, m_rectApplicationArea)) return;
  // Only the monitors the taskbar lies on lose its strip.
  for (CMonitorInfo& m : m_used)
    if (Meets(bar, m.m_rect)) CutAtTaskbar(m.m_rect, bar, edge);
  // A cut can consume a whole rectangle; such monitors go before the area is measured again.
  m_used.erase(std::remove_if(m_used.begin(), m_used.end(),
                              [](const CMonitorInfo& m) { return m.m_rect.IsEmpty(); }),
               m_used.end());
  m_rectApplicationArea = GetGroupRect(m_used);
}

void CMultimonitorSupport::ExcludeTaskbar(RECT& rect) const {
  RECT bar;
  unsigned int edge = 0;
  if (!TaskbarPosition(&bar, &edge) || !Meets(bar, rect)) return;
  RECT out;
  // If the bar covers the rectangle completely it is kept whole, so a home rectangle cannot become
  // empty here.
  if (SubtractRect(&out, rect, bar)) rect = out;
}

// Has to be repeated after the home rectangle moves, as the flag is stored and not computed on
// request.
void CMultimonitorSupport::RecomputeHomeOffMonitor() {
  const ui::Point c = Centre(m_rectHome);
  m_bHomeOffMonitor = std::none_of(m_used.begin(), m_used.end(), [&](const CMonitorInfo& m) {
    return m.m_rectExtended.Contains(c);
  });
}

// Without force an existing home rectangle is kept, but the taskbar is still taken off it and the
// flag is still updated.
void CMultimonitorSupport::SetHomeRect(const RECT& rect, bool force) {
  if (m_rectHome.IsEmpty() || force) m_rectHome = rect;
  ExcludeTaskbar(m_rectHome);
  RecomputeHomeOffMonitor();
}

// The indices refer to the available monitors; those out of range are skipped. The records are
// fresh copies, so rectangles and pixel sizes have to be worked out again. An empty set leaves no
// used monitor, and the queries then answer for the first available one.
void CMultimonitorSupport::UseMonitorsFromSet(const std::set<int>& indices) {
  m_used.clear();
  for (int i : indices)
    if (i >= 0 && i < static_cast<int>(m_monitors.size()))
      m_used.push_back(m_monitors[static_cast<std::size_t>(i)]);
  SortMonitors(m_used);
  m_rectApplicationArea = GetGroupRect(m_used);
  ExtendUsedMonitorRects();
  ClipUsedMonitorRects();
  LoadCalibration();
}

void CMultimonitorSupport::UseEnabledMonitors() {
  m_used.clear();
  // Indexes the available list, not the used one, and stays -1 when no monitor is enabled.
  m_nFirstEnabledIndex = -1;
  for (std::size_t i = 0; i < m_monitors.size(); ++i) {
    if (!m_monitors[i].m_bEnabled) continue;
    if (m_nFirstEnabledIndex < 0) m_nFirstEnabledIndex = static_cast<int>(i);
    m_used.push_back(m_monitors[i]);
  }
  SortMonitors(m_used);
  m_rectApplicationArea = GetGroupRect(m_used);
  ExtendUsedMonitorRects();
  ClipUsedMonitorRects();
  LoadCalibration();
}

void CMultimonitorSupport::RestrictDisplayClasses(const std::set<int>& indices) {
  m_shownDisplayClasses.clear();
  for (const SDisplayClass& c : m_displayClasses) {
    RECT united;
    for (const CMonitorInfo& m : c.monitors) united = ui::Union(united, m.m_rectUsable);
    if (!Meets(united, m_rectApplicationArea)) continue;
    // The set is walked in ascending order, so the first hit is the smallest index and the last
    // hit the largest.
    int smallest = -1, largest = -1;
    for (int i : indices) {
      if (i < c.firstMonitorIndex || i >= c.firstMonitorIndex + c.count) continue;
      if (smallest < 0) smallest = i;
      largest = i;
    }
    if (smallest < 0) continue;
    SDisplayClass shown = c;
    shown.firstMonitorIndex = smallest;
    // The count spans everything between the two ends. With indices 2 and 4 in a class covering 2
    // to 5, the shown class starts at 2 and counts 3, monitor 3 included.
    shown.count = largest - smallest + 1;
    shown.monitors.clear();
    for (const CMonitorInfo& member : c.monitors) {
      for (int i = smallest; i <= largest && i < static_cast<int>(m_monitors.size()); ++i) {
        if (m_monitors[static_cast<std::size_t>(i)].m_nDisplayNumber == member.m_nDisplayNumber) {
          shown.monitors.push_back(member);
          break;
        }
      }
    }
    m_shownDisplayClasses.push_back(shown);
  }
}

// Relative, so repeated calls add up until ClipUsedMonitorRects rebuilds the usable rectangle.
void CMultimonitorSupport::AdjustMonitorTop(int index, int delta) {
  if (index < 0 || index >= GetMonitorCount()) return;
  m_used[static_cast<std::size_t>(index)].m_rectUsable.top += delta;
}

// A missing or minimised client counts as an empty rectangle and leaves no usable area anywhere.
// Each call cuts further: after the client grows, the lost area returns only when
// ClipUsedMonitorRects has run.
void CMultimonitorSupport::ClipUsableRectsToMdiClient(ui::Hwnd mdiClient, bool frameMinimised) {
  RECT client;
  if (!frameMinimised && mdiClient && ui::GetWindowRect(mdiClient, &client)) {
    // the screen rectangle of the client
  } else {
    client = RECT{};
  }
  for (CMonitorInfo& m : m_used) m.m_rectUsable = ui::Intersect(m.m_rectUsable, client);
}

void CMultimonitorSupport::ClipUsableRectsToMdiClient() {
  CMainFrame* frame = GetMainFrame();
  const ui::Hwnd hwnd = frame ? frame->GetSafeHwnd() : nullptr;
  // The frame pointer is followed only when its window exists, so a call before creation or after
  // destruction is harmless and clears the usable areas.
  ClipUsableRectsToMdiClient(hwnd ? frame->m_hWndMDIClient : nullptr, !hwnd || ui::IsIconic(hwnd));
}

// ---- queries

const CMonitorInfo* CMultimonitorSupport::UsedAt(int index) const {
  // The null result tells the queries below to answer for the first available monitor instead.
  if (index < 0 || index >= GetMonitorCount()) return nullptr;
  return &m_used[static_cast<std::size_t>(index)];
}

const CMonitorInfo& CMultimonitorSupport::First() const {
  // A static, so that the returned reference stays valid when there are no monitors.
  static const CMonitorInfo empty;
  return m_monitors.empty() ? empty : m_monitors.front();
}

RECT CMultimonitorSupport::GetMonitorRect(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_rect : First().m_rect;
}

RECT CMultimonitorSupport::GetMonitorArea(int index, bool all) const {
  if (all) {
    if (index < 0 || index >= static_cast<int>(m_monitors.size())) return First().m_rect;
    const CMonitorInfo& m = m_monitors[static_cast<std::size_t>(index)];
    // Clipping and top adjustments change the used copy alone, so that copy answers if there is
    // one. With all set, the index counts the available monitors.
    for (const CMonitorInfo& u : m_used)
      if (u.m_hMonitor == m.m_hMonitor) return u.m_rectUsable;
    return m.m_rectUsable;
  }
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_rectUsable : First().m_rect;
}

RECT CMultimonitorSupport::GetMonitorExtendedRect(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_rectExtended : First().m_rectExtended;
}

std::vector<RECT> CMultimonitorSupport::GetUsedMonitorRects() const {
  std::vector<RECT> rects;
  for (const CMonitorInfo& m : m_used) rects.push_back(m.m_rect);
  return rects;
}

int CMultimonitorSupport::FindMonitorContaining(ui::Hwnd window) const {
  RECT r;
  if (!window || !ui::GetWindowRect(window, &r)) return -1;
  // The window belongs to the monitor under its centre. The result indexes the available list, so
  // it must not be passed to queries that expect a used index, such as GetMonitorRect.
  return FindMonitorAt(Centre(r).x, Centre(r).y);
}

RECT CMultimonitorSupport::GetMonitorRectForWindow(ui::Hwnd window) const {
  RECT r;
  if (!window || !ui::GetWindowRect(window, &r)) return RECT{};
  const int found = FindMonitorAt(Centre(r).x, Centre(r).y);
  if (found >= 0) return m_monitors[static_cast<std::size_t>(found)].m_rect;
  // The centre can miss each monitor, for instance in a gap or on the strip cut off for the
  // taskbar. The system then names the nearest monitor; if that one is not used, the result is
  // empty.
  const win::HMONITOR handle = ui::MonitorFromWindow(window, win::MONITOR_DEFAULTTONEAREST);
  for (const CMonitorInfo& m : m_used)
    if (m.m_hMonitor == handle) return m.m_rect;
  return RECT{};
}

// Returns an index into the used list, unlike FindMonitorAt. It tests the extended rectangles, so
// points in gaps that were filled by extension also find a monitor.
int CMultimonitorSupport::GetMonitorIndexFromPoint(int x, int y) const {
  for (std::size_t i = 0; i < m_used.size(); ++i)
    if (m_used[i].m_rectExtended.Contains(ui::Point{x, y})) return static_cast<int>(i);
  return -1;
}

int CMultimonitorSupport::GetMonitorIndexFromWindow(ui::Hwnd window) const {
  RECT r;
  if (!window || !ui::GetWindowRect(window, &r)) return -1;
  return GetMonitorIndexFromPoint(Centre(r).x, Centre(r).y);
}

int CMultimonitorSupport::FindMonitorAt(int x, int y) const {
  for (std::size_t i = 0; i < m_monitors.size(); ++i)
    if (m_monitors[i].m_rect.Contains(ui::Point{x, y})) return static_cast<int>(i);
  return -1;
}

int CMultimonitorSupport::FindMonitorForWindow(ui::Hwnd window) const {
  return FindMonitorContaining(window);
}

int CMultimonitorSupport::FindUsableMonitorAt(ui::Point point) const {
  for (std::size_t i = 0; i < m_monitors.size(); ++i)
    if (m_monitors[i].m_rectUsable.Contains(point)) return static_cast<int>(i);
  return -1;
}

// Height is ignored and the sorted order is relied on. With monitors at 0..1920 and 1920..3840, x
// = 1920 gives 0 and 1921 gives 1. An x left of all monitors still gives the first; one beyond the
// last right edge gives -1.
int CMultimonitorSupport::FindMonitorByX(int x) const {
  for (std::size_t i = 0; i < m_monitors.size(); ++i)
    if (m_monitors[i].m_rectUsable.right >= x) return static_cast<int>(i);
  return -1;
}

// The main monitor is the used one that holds the top left corner of the application area.
ui::Size CMultimonitorSupport::GetMainMonitorSize() const {
  const ui::Point corner = m_rectApplicationArea.TopLeft();
  for (const CMonitorInfo& m : m_used)
    if (m.m_rect.Contains(corner)) return ui::Size{m.Width(), m.Height()};
  return ui::Size{First().Width(), First().Height()};
}

ui::Point CMultimonitorSupport::GetMainMonitorCentre() {
  return Centre(m_used.empty() ? First().m_rect : m_used.front().m_rect);
}

// Goes round: with three used monitors and the home on index 2 the answer is 0. It is also 0 when
// the home lies on none of them.
int CMultimonitorSupport::GetNextMonitorIndex() const {
  if (GetMonitorCount() <= 1) return 0;
  const ui::Point c = Centre(m_rectHome);
  for (std::size_t i = 0; i < m_used.size(); ++i)
    if (m_used[i].m_rect.Contains(c))
      return i + 1 < m_used.size() ? static_cast<int>(i + 1) : 0;
  return 0;
}

bool CMultimonitorSupport::IsBelowMonitorTop(int index, int y) const {
  const CMonitorInfo* m = UsedAt(index);
  return m && y >= m->m_rect.top;
}

// The dock bar id decides what v means: a height for 59419, a horizontal position for 59420 and
// 59421. Each case tests a single edge, so true does not prove that the position lies within the
// monitor.
bool CMultimonitorSupport::IsDockPositionOnMonitor(int index, unsigned int dockBarId, int v) const {
  const CMonitorInfo* m = UsedAt(index);
  if (!m) return false;
  const RECT& r = m->m_rect;
  switch (dockBarId) {
    case 59419:
      return r.top <= v;
    case 59420:
      return r.left <= v;
    case 59421:
      return r.right >= v;
    case 59422:
      return r.bottom - std::abs(r.top) >= v;
    default:
      return false;
  }
}

bool CMultimonitorSupport::IsRectOnUsableArea(const RECT& rect) const {
  for (const CMonitorInfo& m : m_used) {
    RECT usable = m.m_rectUsable;
    // One pixel of tolerance on each side: with a usable left edge of 0, a rectangle starting at
    // -1 passes and one at -2 does not. The rectangle must fit on a single monitor; one that spans
    // two is refused.
    usable.Inflate(1, 1);
    if (ContainsRect(usable, rect)) return true;
  }
  return false;
}

std::wstring CMultimonitorSupport::GetMonitorDeviceName(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_strDeviceName : First().m_strDeviceName;
}

std::wstring CMultimonitorSupport::GetMonitorAdapterName(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_strAdapterName : First().m_strAdapterName;
}

// Counts the available monitors, while the name queries above count the used ones.
int CMultimonitorSupport::GetDisplayNumber(int i) const {
  if (i < 0 || i >= static_cast<int>(m_monitors.size())) return First().m_nDisplayNumber;
  return m_monitors[static_cast<std::size_t>(i)].m_nDisplayNumber;
}

bool CMultimonitorSupport::HasNoPalette(int i) const {
  if (i < 0 || i >= static_cast<int>(m_monitors.size())) return First().m_bNoPalette;
  return m_monitors[static_cast<std::size_t>(i)].m_bNoPalette;
}

// The new DC is not recorded here, so the caller has to delete it. The monitor's own memory DC
// stays with this object.
win::HDC CMultimonitorSupport::CreateMonitorCompatibleDC(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return ui::CreateCompatibleDC(m ? m->m_hMemoryDc : First().m_hMemoryDc);
}

int CMultimonitorSupport::GetMonitorColourType(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_nColourType : First().m_nColourType;
}

int CMultimonitorSupport::GetColourTypeForWindow(ui::Hwnd window) const {
  const int found = FindMonitorContaining(window);
  if (found >= 0) return m_monitors[static_cast<std::size_t>(found)].m_nColourType;
  if (!m_used.empty()) return m_used.front().m_nColourType;
  return First().m_nColourType;
}

bool CMultimonitorSupport::IsGrayscaleDisplayForWindow(ui::Hwnd window, bool strict) const {
  if (m_bIgnoreGrayscaleCheck) return true;
  const int found = FindMonitorContaining(window);
  if (found >= 0) {
    const CMonitorInfo& m = m_monitors[static_cast<std::size_t>(found)];
    // A display made grayscale by its settings entry has type 2 but can still have a palette or
    // deep colour. The strict test also wants the missing palette that Fill measured.
    return m.m_nColourType == 2 && (!strict || m.m_bNoPalette);
  }
  return !m_used.empty() && m_used.front().m_nColourType == 2;
}

bool CMultimonitorSupport::AreUsedMonitorsColour() const {
  return std::none_of(m_used.begin(), m_used.end(),
                      [](const CMonitorInfo& m) { return m.m_nColourType == 2; });
}

bool CMultimonitorSupport::HasTwoHighResolutionPaletteMonitors() const {
  if (m_monitors.size() < 2) return false;
  int n = 0;
  // A 2048 by 2560 monitor with 5,242,880 pixels counts, one of 1536 by 2048 with 3,145,728 does
  // not. Deep colour displays, type 0, are left out whatever their size.
  for (const CMonitorInfo& m : m_monitors)
    if ((m.m_nColourType == 1 || m.m_nColourType == 2) && PixelArea(m) > 4999999) ++n;
  return n >= 2;
}

// The index counts the available monitors. The output may be null when the caller just wants to
// know whether a class exists, and it is not written on failure.
bool CMultimonitorSupport::GetDisplayClassForMonitor(int i, SDisplayClass* out) const {
  for (const SDisplayClass& c : m_displayClasses)
    if (i >= c.firstMonitorIndex && i < c.firstMonitorIndex + c.count) {
      if (out) *out = c;
      return true;
    }
  return false;
}

std::vector<SDisplayClass> CMultimonitorSupport::GetDisplayClasses() const {
  std::vector<SDisplayClass> out = m_displayClasses;
  // Callers get the description without the member records; GetShownDisplayClasses returns them as
  // well.
  for (SDisplayClass& c : out) c.monitors.clear();
  return out;
}

std::vector<SDisplayClass> CMultimonitorSupport::GetShownDisplayClasses() const {
  return m_shownDisplayClasses;
}

void CMultimonitorSupport::FindDisplayClassAt(int x, int y, int* classIndex, int* position) const {
  *classIndex = -1;
  *position = -1;
  const ui::Point p{x, y};
  for (const SDisplayClass& c : m_displayClasses) {
    RECT united;
    for (const CMonitorInfo& m : c.monitors) united = ui::Union(united, m.m_rectUsable);
    // The joined rectangle can include space that belongs to no member. Such a point yields the
    // class index but leaves the position at -1. The first class whose joined rectangle holds the
    // point ends the search.
    if (!united.Contains(p)) continue;
    *classIndex = c.classIndex;
    for (std::size_t k = 0; k < c.monitors.size(); ++k)
      if (c.monitors[k].m_rectUsable.Contains(p)) {
        *position = static_cast<int>(k);
        break;
      }
    return;
  }
}

// ---- pixel size and calibration

double CMultimonitorSupport::GetPixelSizeForView(ui::Hwnd view) const {
  RECT r;
  if (!view || !ui::GetWindowRect(view, &r)) return 1.0;
  // The centre is tried first, then the window's left edge, so a view whose centre is off the
  // usable areas can still be placed.
  int i = FindUsableMonitorAt(Centre(r));
  if (i < 0) i = FindMonitorByX(r.left);
  if (i < 0) return 1.0;
  const double d = m_monitors[static_cast<std::size_t>(i)].m_dDiagonalPixels;
  if (m_dReferenceDiagonal <= 0 || d <= 0) return 1.0;
  // A 1920 by 1080 monitor gives 2202.9 / 1639.2, about 1.34. A smaller one such as 1024 by 768
  // would give 0.78 and is raised to 1.
  return std::max(d / m_dReferenceDiagonal, 1.0);
}

double CMultimonitorSupport::GetPixelsPerMmForWindow(ui::Hwnd window) const {
  RECT r;
  if (!window || !ui::GetWindowRect(window, &r)) return 1.0;
  int i = FindUsableMonitorAt(Centre(r));
  if (i < 0) i = FindMonitorByX(r.left);
  if (i < 0) return 1.0;
  win::HDC dc =
      ui::CreateDC(nullptr, m_monitors[static_cast<std::size_t>(i)].m_strDeviceName.c_str(),
                   nullptr, nullptr);
  if (!dc) return 1.0;
  // Uses the size the driver reports, not the calibration: 1080 lines over 300 mm give 3.6 pixels
  // per millimetre. A reported size of 0 falls back to 1 and avoids a division by zero.
  const int res = ui::GetDeviceCaps(dc, win::VERTRES);
  const int size = ui::GetDeviceCaps(dc, win::VERTSIZE);
  ui::DeleteDC(dc);
  return size > 0 ? static_cast<double>(res) / size : 1.0;
}

double CMultimonitorSupport::GetMonitorPixelSize(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_dMmPerPixelHor : First().m_dMmPerPixelHor;
}

double CMultimonitorSupport::GetMonitorPixelSizeVert(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  return m ? m->m_dMmPerPixelVert : First().m_dMmPerPixelVert;
}

// Changes the used record in memory. Without SaveCalibration the value is lost at the next
// LoadCalibration, which each change of the used list triggers. An index out of range is ignored.
void CMultimonitorSupport::SetMonitorPixelSize(int index, double value) {
  if (index >= 0 && index < GetMonitorCount())
    m_used[static_cast<std::size_t>(index)].m_dMmPerPixelHor = value;
}

void CMultimonitorSupport::SetMonitorPixelSizeVert(int index, double value) {
  if (index >= 0 && index < GetMonitorCount())
    m_used[static_cast<std::size_t>(index)].m_dMmPerPixelVert = value;
}

bool CMultimonitorSupport::IsMonitorCalibrated(int index) const {
  const CMonitorInfo* m = UsedAt(index);
  if (!m) m = &First();
  // Both directions are needed, and 0 stands for a value that was missing or unreadable in the
  // registry.
  return m->m_dMmPerPixelHor > 0 && m->m_dMmPerPixelVert > 0;
}

// True for an empty used list as well, since no monitor fails the test.
bool CMultimonitorSupport::AreMonitorsCalibrated() const {
  for (int i = 0; i < GetMonitorCount(); ++i)
    if (!IsMonitorCalibrated(i)) return false;
  return true;
}

// Replaces the source of the current date for all users of Now; an empty function brings the
// system date back.
void CMultimonitorSupport::SetDateClock(std::function<double()> now) {
  DateClock() = std::move(now);
}

double CMultimonitorSupport::Now() {
  if (DateClock()) return DateClock()();
  return CurrentDateTime().date;
}

// 0 means a used monitor has no calibration, 1 valid, 2 too old or without a time, 3 made under
// another user name. The name is checked before the never-expires switch, so that switch does not
// cover a change of user.
int CMultimonitorSupport::GetCalibrationState() const {
  if (!AreMonitorsCalibrated()) return 0;
  IFrameShell* shell = GetFrameShell();
  if (!shell) return 1;
  if (shell->GetCurrentUserName() != GetCalibrationUserName()) return 3;
  if (IsCalibrationNeverExpiring()) return 1;
  double time = 0;
  if (!GetCalibrationTime(&time)) return 2;
  // Dates count in days, so the difference times 24 is in hours. Half a day is exactly 12 and
  // still valid; 0.6 days is 14.4 hours and has expired.
  return (Now() - time) * 24 > 12 ? 2 : 1;
}

bool CMultimonitorSupport::IsCalibrationNeverExpiring() const {
  // The machine's value wins as soon as it is not empty, so a "0" there overrides a "1" of the
  // user.
  const std::wstring v = ReadFirst(MachineKey(), UserKey(), kNeverExpiresKey);
  return ParseNumber(v) != 0;
}

// The output is written even when the result is false, and is then 0.
bool CMultimonitorSupport::GetCalibrationTime(double* date) const {
  const double v = ParseNumber(ReadFirst(UserKey(), MachineKey(), kTimeKey));
  if (date) *date = v;
  return v != 0;
}

std::wstring CMultimonitorSupport::GetCalibrationUserName() const {
  return ReadFirst(UserKey(), MachineKey(), kUserNameKey);
}

void CMultimonitorSupport::SetCalibrationNeverExpires(bool neverExpires) {
  const std::wstring text = neverExpires ? L"1" : L"0";
  plat::HKEY machine = MachineKey();
  // The user key is written only when the machine key is missing or refuses the write.
  if (!machine || !WriteDefault(machine, kNeverExpiresKey, text))
    WriteDefault(UserKey(), kNeverExpiresKey, text);
}

void CMultimonitorSupport::SaveCalibration() {
  plat::HKEY user = UserKey();
  plat::HKEY machine = MachineKey();
  // All or nothing: one uncalibrated monitor or one missing key prevents the whole save, so no
  // partly calibrated set is stored.
  if (!AreMonitorsCalibrated() || !user || !machine) return;
  auto write = [&](const std::wstring& subkey, const std::wstring& value) {
    if (!WriteDefault(machine, subkey, value)) WriteDefault(user, subkey, value);
  };
  for (const CMonitorInfo& m : m_used) {
    // Stored with six decimals, so 0.25 becomes "0.250000" and finer differences are lost.
    write(PixelKey(m, L"MmPerPixelHor"), plat::Format(L"%f", m.m_dMmPerPixelHor));
    write(PixelKey(m, L"MmPerPixelVert"), plat::Format(L"%f", m.m_dMmPerPixelVert));
  }
  std::wstring name = plat::UserName();
  if (name.size() > 99) name.resize(99);
  // Name and time belong together and are written as a pair, since GetCalibrationState checks
  // both.
  if (!name.empty()) {
    write(kUserNameKey, name);
    write(kTimeKey, plat::Format(L"%f", Now()));
  }
}

void CMultimonitorSupport::LoadCalibration() {
  plat::HKEY user = UserKey();
  plat::HKEY machine = MachineKey();
  // Without both keys the sizes in memory stay as they are. Otherwise each used monitor is
  // overwritten, and a missing value becomes 0, that is, uncalibrated.
  if (!user || !machine) return;
  for (CMonitorInfo& m : m_used) {
    m.m_dMmPerPixelHor = ParseNumber(ReadFirst(user, machine, PixelKey(m, L"MmPerPixelHor")));
    m.m_dMmPerPixelVert = ParseNumber(ReadFirst(user, machine, PixelKey(m, L"MmPerPixelVert")));
  }
}

void CMultimonitorSupport::ValidateCalibration() {
  // Goes round until the calibration is valid or the user declines. The state is read anew each
  // time, so it reflects what the command at the end of the loop has changed.
  for (;;) {
    const int state = GetCalibrationState();
    if (state == 1) return;
    EnsureFramesResources();
    CTransEngine* engine = CTransEngine::GetInstance();
    int answer = 0;
    if (state == 0 || state == 3) {
      const std::wstring text = engine->LoadString(state == 0 ? 3715 : 3716);
      answer = TransMessageBoxEx(nullptr, text.c_str(), L"", 0x34, 0);
    } else {
      IFrameShell* shell = GetFrameShell();
      answer = shell ? shell->ShowCalibrationValidationDialog() : 7;
    }
    // Only the answer 6 goes on to the calibration command. The 7 used when there is no shell ends
    // the loop.
    if (answer != 6) return;
    IViewerCommandPool* pool = GetViewerCommandPool();
    if (IViewerCommand* command = pool ? pool->FindRegisteredCommand(33068) : nullptr)
      command->Execute();
  }
}

// ---- start-up helpers

void CMultimonitorSupport::CheckDisplayColourDepth() {
  // The warning is limited to simple setups: one group of equal monitors and at most two in use.
  if (m_groups.size() >= 2 || m_used.size() > 2 || m_used.empty()) return;
  const CMonitorInfo& first = m_used.front();
  if (first.m_nColourType == 2 || first.m_nBitsPerPixel > 23) return;
  if (std::string v; plat::GetEnv("ZOR_NO_DISPLAY_COLOR_WARNING", v) && std::atoi(v.c_str()) != 0)
    return;
  EnsureFramesResources();
  CTransEngine* engine = CTransEngine::GetInstance();
  const std::wstring format = engine->LoadString(3717);
  // The number of colours is two to the power of the depth, so 16 bits give 65,536. Depths above
  // 23 have already returned, so the result fits the int passed to the format.
  const long long colours = 1LL << std::min(first.m_nBitsPerPixel, 62);
  const std::wstring text = plat::Format(format.c_str(), static_cast<int>(colours));
  const std::wstring caption = engine->LoadString(3718);
  TransMessageBoxEx(nullptr, text.c_str(), caption.c_str(), 48, 0);
}

// Reports each available monitor, used or not, through one call of the given function. A primary
// 1920 by 1080 display of type 0 reads as its adapter name followed by "1920 by 1080 Pixels True
// Color Primary Monitor".
void CMultimonitorSupport::LogDisplayModes(
    const std::function<void(const wchar_t*, int, const std::wstring&, const std::wstring&)>&
        entry) const {
  for (const CMonitorInfo& m : m_monitors) {
    std::wstring value =
        plat::Format(L"%s %d by %d Pixels", m.m_strAdapterName.c_str(), m.Width(), m.Height());
    switch (m.m_nColourType) {
      case 0: value += L" True Color"; break;
      case 1: value += L" Dynamic Palette"; break;
      case 2: value += L" Static Palette"; break;
      default: value += L" Type Undefined"; break;
    }
    if (m.m_bPrimary) value += L" Primary Monitor";
    entry(L"Thread", 4, CleanDeviceName(m.m_strDeviceName), value);
  }
}
