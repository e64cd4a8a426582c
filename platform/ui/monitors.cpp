// The display snapshot and the monitor calls over it.
#include "platform/ui/monitors.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/base/text.h"
#include "platform/ui/internal.h"

namespace plat::ui {

using namespace win;

namespace detail {
// Fills the snapshot from the presenter's screens (qt/monitors_qt.cpp).
bool LiveScreens(DisplaySnapshot* out);
}  // namespace detail

namespace {

// Two separate sources: fixed is set through UseDisplayConfig and takes precedence, live caches
// what CurrentDisplays found. Both are read and written under m.
struct Displays {
  std::mutex m;
  std::optional<DisplaySnapshot> fixed;
  std::optional<DisplaySnapshot> live;
};

Displays& D() {
  static Displays* d = new Displays;
  return *d;
}

// Fills the gaps of a snapshot and derives the virtual screen. Running it twice changes nothing
// more, which matters because EnvConfig applies it to a result that ParseDisplayConfig has already
// finished.
void Finish(DisplaySnapshot* s) {
  Rect v;
  for (auto& m : s->monitors) {
    if (m.work.IsEmpty()) m.work = m.rect;
    // 254/960 is 25.4 mm per inch at 96 dots per inch, kept in integers: 1920 pixels give 508 mm,
    // and 1080 give 285 after truncation.
    if (!m.widthMm) m.widthMm = m.rect.Width() * 254 / 960;
    if (!m.heightMm) m.heightMm = m.rect.Height() * 254 / 960;
    // Mirroring devices show no desktop area of their own, so they don't enlarge the virtual
    // screen.
    if (!m.mirroring) v = Union(v, m.rect);
  }
  s->virtualScreen = v;
  // Later code looks for a primary monitor, so the first is promoted when none is marked.
  if (!s->monitors.empty() && std::none_of(s->monitors.begin(), s->monitors.end(),
                                           [](const MonitorDesc& m) { return m.primary; }))
    s->monitors.front().primary = true;
}

bool ParseRect(const std::string& v, Rect* r) {
  int a[4];
  char c1, c2, c3;
  std::istringstream in(v);
  // Expects four integers with commas, such as "0,0,1920,1080". The separators are checked after
  // reading, since the stream accepts whatever character stands there.
  if (!(in >> a[0] >> c1 >> a[1] >> c2 >> a[2] >> c3 >> a[3]) || c1 != ',' || c2 != ',' ||
      c3 != ',')
    return false;
  *r = Rect{a[0], a[1], a[2], a[3]};
  // Zero width or height is accepted, an inverted rectangle is not. The output has already been
  // overwritten when this returns false.
  return r->right >= r->left && r->bottom >= r->top;
}

// Splits "key=value key="quoted value"" into pairs.
bool Fields(const std::string& line, std::vector<std::pair<std::string, std::string>>* out) {
  // For name=A adapter="X Y" the result is the pairs (name, A) and (adapter, X Y). Quotes permit
  // blanks inside a value and have no escape. A key reaches up to the next '=', so a stray word
  // becomes part of the following key.
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    const std::size_t eq = line.find('=', i);
    if (eq == std::string::npos) return false;
    std::string key = line.substr(i, eq - i);
    std::string value;
    i = eq + 1;
    if (i < line.size() && line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      value = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      const std::size_t end = line.find_first_of(" \t", i);
      value = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? line.size() : end;
    }
    out->emplace_back(key, value);
  }
  return true;
}

int EdgeOf(const std::string& v) {
  if (v == "left") return ABE_LEFT;
  if (v == "top") return ABE_TOP;
  if (v == "right") return ABE_RIGHT;
  if (v == "bottom") return ABE_BOTTOM;
  // Signals an unknown name; ParseDisplayConfig turns it into a "bad edge" error.
  return -1;
}

const char* EdgeName(int e) {
  switch (e) {
    case ABE_LEFT:
      return "left";
    case ABE_TOP:
      return "top";
    case ABE_RIGHT:
      return "right";
    default:
      return "bottom";
  }
}

std::string Utf8(const std::wstring& w) {
  return WideToUtf8(w);
}

}  // namespace

bool ParseDisplayConfig(const std::string& text, DisplaySnapshot* out, std::string* error) {
  // Parsing fills a local snapshot that is copied to out at the very end, so a failed parse leaves
  // the caller's data as it was.
  DisplaySnapshot s;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // A '#' starts a comment wherever it stands, even within a quoted value.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind;
    // Lines that are blank or hold just a comment are skipped but still counted, so error messages
    // give the true line number.
    if (!(words >> kind)) continue;
    std::vector<std::pair<std::string, std::string>> f;
    // The first word is the record type, so searching for it finds its own position and the rest
    // of the line holds the fields.
    if (!Fields(line.substr(line.find(kind) + kind.size()), &f)) return fail("bad field");
    if (kind == "monitor") {
      MonitorDesc m;
      // The default name counts the records read so far: the second monitor becomes DISPLAY2,
      // mirroring ones included. A name field replaces it.
      m.deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(s.monitors.size() + 1);
      bool hasRect = false;
      for (auto& [k, v] : f) {
        if (k == "name")
          m.deviceName = Utf8ToWide(v);
        else if (k == "adapter")
          m.adapterName = Utf8ToWide(v);
        else if (k == "rect") {
          if (!ParseRect(v, &m.rect)) return fail("bad rect");
          hasRect = true;
        } else if (k == "work") {
          if (!ParseRect(v, &m.work)) return fail("bad work");
        } else if (k == "bpp") {
          m.bitsPerPixel = std::atoi(v.c_str());
          // Text that isn't a number becomes 0 in atoi and is refused here. The palette check
          // below accepts 0, so the same text passes there as 0 entries.
          if (m.bitsPerPixel <= 0 || m.bitsPerPixel > 32) return fail("bad bpp");
        } else if (k == "mm") {
          if (std::sscanf(v.c_str(), "%d,%d", &m.widthMm, &m.heightMm) != 2) return fail("bad mm");
        } else if (k == "primary") {
          m.primary = v == "1";
        } else if (k == "mirror") {
          m.mirroring = v == "1";
        } else if (k == "palette") {
          m.paletteEntries = std::atoi(v.c_str());
          if (m.paletteEntries < 0 || m.paletteEntries > 256) return fail("bad palette");
        } else {
          return fail("unknown key " + k);
        }
      }
      if (!hasRect) return fail("monitor without rect");
      if (m.adapterName.empty()) m.adapterName = L"Display Adapter";
      s.monitors.push_back(m);
    } else if (kind == "taskbar") {
      s.taskbar.present = true;
      for (auto& [k, v] : f) {
        if (k == "edge") {
          s.taskbar.edge = EdgeOf(v);
          if (s.taskbar.edge < 0) return fail("bad edge");
        } else if (k == "rect") {
          if (!ParseRect(v, &s.taskbar.rect)) return fail("bad rect");
        } else if (k == "autohide") {
          s.taskbar.autoHide = v == "1";
        } else {
          return fail("unknown key " + k);
        }
      }
    } else {
      return fail("unknown record " + kind);
    }
  }
  if (s.monitors.empty()) {
    number = 0;
    return fail("no monitor");
  }
  Finish(&s);
  *out = s;
  return true;
}

// Writes the text format that ParseDisplayConfig reads, one record per line.
std::string FormatDisplayConfig(const DisplaySnapshot& c) {
  std::ostringstream o;
  auto rect = [](const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
  };
  for (const auto& m : c.monitors) {
    o << "monitor name=" << Utf8(m.deviceName) << " adapter=\"" << Utf8(m.adapterName)
      << "\" rect=" << rect(m.rect) << " work=" << rect(m.work) << " bpp=" << m.bitsPerPixel
      << " mm=" << m.widthMm << "," << m.heightMm << " primary=" << (m.primary ? 1 : 0)
      << " mirror=" << (m.mirroring ? 1 : 0);
    // A negative count means that no palette size was given. The field is left out because the
    // parser refuses negative numbers.
    if (m.paletteEntries >= 0) o << " palette=" << m.paletteEntries;
    o << "\n";
  }
  if (c.taskbar.present)
    o << "taskbar edge=" << EdgeName(c.taskbar.edge) << " rect=" << rect(c.taskbar.rect)
      << " autohide=" << (c.taskbar.autoHide ? 1 : 0) << "\n";
  return o.str();
}

std::string OffscreenJson(const DisplaySnapshot& c) {
  std::ostringstream o;
  o << "{\n  \"synchronousWindowSystemEvents\": false,\n  \"windowFrameMargins\": false,\n  "
       "\"screens\": [\n";
  bool first = true;
  // The primary screen goes first: Qt's offscreen platform makes the first one primary.
  std::vector<const MonitorDesc*> order;
  for (const auto& m : c.monitors)
    if (!m.mirroring && m.primary) order.push_back(&m);
  for (const auto& m : c.monitors)
    if (!m.mirroring && !m.primary) order.push_back(&m);
  for (const MonitorDesc* m : order) {
    if (!first) o << ",\n";
    first = false;
    std::string name = Utf8(m->deviceName);
    std::string escaped;
    for (char ch : name) {
      // The JSON string needs backslashes and quotes escaped. Default device names contain three
      // backslashes, which come out as six.
      if (ch == '\\' || ch == '"') escaped += '\\';
      escaped += ch;
    }
    const int dpi =
        m->widthMm > 0 ? static_cast<int>(m->rect.Width() * 25.4 / m->widthMm + 0.5) : 96;
    // The logical and base values are equal and dpr is 1, so Qt applies no scaling and its
    // coordinates match the snapshot's pixels.
    o << "    { \"name\": \"" << escaped << "\", \"x\": " << m->rect.left
      << ", \"y\": " << m->rect.top << ", \"width\": " << m->rect.Width()
      << ", \"height\": " << m->rect.Height() << ", \"logicalDpi\": " << dpi
      << ", \"logicalBaseDpi\": " << dpi << ", \"dpr\": 1 }";
  }
  o << "\n  ]\n}\n";
  return o.str();
}

void UseDisplayConfig(const DisplaySnapshot* config) {
  Displays& d = D();
  std::lock_guard<std::mutex> g(d.m);
  if (config) {
    // Works on a copy, since Finish changes the snapshot and the caller's is const.
    DisplaySnapshot s = *config;
    Finish(&s);
    d.fixed = s;
  } else {
    // A null config drops the cached live snapshot as well, so the next CurrentDisplays call asks
    // for the screens again.
    d.fixed.reset();
    d.live.reset();
  }
}

namespace {
// A configuration file named by ZOR_DISPLAY_CONFIG (the text format of ParseDisplayConfig)
// stands in for the presenter's screens; read once.
const std::optional<DisplaySnapshot>& EnvConfig() {
  // The static is initialised by the first caller while others wait, so a later change of the
  // variable or the file has no effect. A missing file or a parse error counts as no
  // configuration, without a message.
  static const std::optional<DisplaySnapshot> config = []() -> std::optional<DisplaySnapshot> {
    const char* path = std::getenv("ZOR_DISPLAY_CONFIG");
    if (!path || !*path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    DisplaySnapshot s;
    std::string error;
    if (!ParseDisplayConfig(text.str(), &s, &error) || s.monitors.empty()) return std::nullopt;
    Finish(&s);
    return s;
  }();
  return config;
}
}  // namespace

// Returns a copy from the first source that has one: the fixed snapshot, the cached live one, the
// environment's file, the presenter's screens, then a single 1024x768 monitor. Callers work on
// that copy without a lock.
DisplaySnapshot CurrentDisplays() {
  Displays& d = D();
  {
    std::lock_guard<std::mutex> g(d.m);
    if (d.fixed) return *d.fixed;
    if (d.live) return *d.live;
  }
  // The lock is not held while the file is read or the screens are queried. Two threads may both
  // do this work at first use; the later one then overwrites the cached result.
  if (const auto& env = EnvConfig()) return *env;
  DisplaySnapshot s;
  if (!detail::LiveScreens(&s) || s.monitors.empty()) {
    MonitorDesc m;
    m.deviceName = L"\\\\.\\DISPLAY1";
    m.adapterName = L"Display Adapter";
    m.rect = Rect{0, 0, 1024, 768};
    m.primary = true;
    s.monitors = {m};
  }
  Finish(&s);
  std::lock_guard<std::mutex> g(d.m);
  d.live = s;
  return s;
}

Rect PrimaryWorkArea() {
  const DisplaySnapshot s = CurrentDisplays();
  for (const auto& m : s.monitors)
    if (m.primary) return m.work;
  return s.monitors.empty() ? Rect{0, 0, 1024, 768} : s.monitors.front().work;
}

namespace {

// Squared distance from the point to the nearest pixel of the rectangle, 0 when inside. Right and
// bottom edges are outside: with right = 1920, x = 1919 gives 0 and x = 1920 gives 1, so a point
// on a shared border belongs to one monitor.
long Distance2(const Rect& r, Point p) {
  const long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
  const long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// 1-based index of the monitor, 0 for none.
std::size_t Pick(const DisplaySnapshot& s, Point p, DWORD flags) {
  std::size_t best = 0, primary = 0;
  long bestD = -1;
  for (std::size_t i = 0; i < s.monitors.size(); ++i) {
    const auto& m = s.monitors[i];
    // Mirroring monitors are passed over but still take up an index, so the result matches the
    // position in the snapshot.
    if (m.mirroring) continue;
    if (m.primary) primary = i + 1;
    const long d = Distance2(m.rect, p);
    if (bestD < 0 || d < bestD) bestD = d, best = i + 1;
  }
  // A point inside a monitor ignores the flags. They matter just for a point outside all of them,
  // where 0 is the answer unless nearest or primary was asked for.
  if (bestD == 0) return best;
  if (flags == MONITOR_DEFAULTTONEAREST) return best;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return primary ? primary : best;
  return 0;
}

// A handle is the 1-based position in the snapshot and not a pointer, so index 0 becomes the null
// handle. Handles should not be kept across a display change, as the same number may then mean
// another monitor.
HMONITOR Handle(std::size_t index) {
  return reinterpret_cast<HMONITOR>(index);
}

}  // namespace

Rect MonitorWorkAreaFor(const Rect& rect) {
  const DisplaySnapshot s = CurrentDisplays();
  // Judged by the rectangle's centre, whereas MonitorFromRect compares overlapping areas.
  const std::size_t i = Pick(s, Point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2},
                             MONITOR_DEFAULTTONEAREST);
  return i ? s.monitors[i - 1].work : PrimaryWorkArea();
}

BOOL EnumDisplayMonitors(HDC, const Rect* clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) return FALSE;
  // The callback runs over a private copy with no lock held, so it may call the other monitor
  // functions.
  const DisplaySnapshot s = CurrentDisplays();
  for (std::size_t i = 0; i < s.monitors.size(); ++i) {
    if (s.monitors[i].mirroring) continue;
    Rect r = s.monitors[i].rect;
    if (clip) {
      // The callback receives the part of the monitor inside clip, and monitors that don't touch
      // clip are skipped.
      r = Intersect(r, *clip);
      if (r.IsEmpty()) continue;
    }
    if (!proc(Handle(i + 1), nullptr, &r, data)) return TRUE;
  }
  return TRUE;
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  // The caller states through cbSize which structure it passed. It must be set beforehand, and the
  // larger size permits the downcast further down.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEX))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DisplaySnapshot s = CurrentDisplays();
  const auto i = reinterpret_cast<std::uintptr_t>(monitor);
  if (i == 0 || i > s.monitors.size()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const MonitorDesc& m = s.monitors[i - 1];
  info->rcMonitor = m.rect;
  info->rcWork = m.work;
  info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEX)) {
    auto* ex = static_cast<MONITORINFOEX*>(info);
    // Clearing all 32 characters and copying at most 31 guarantees a terminator, which wcsncpy
    // doesn't write for a long name.
    std::wmemset(ex->szDevice, 0, 32);
    std::wcsncpy(ex->szDevice, m.deviceName.c_str(), 31);
  }
  return TRUE;
}

HMONITOR MonitorFromPoint(Point pt, DWORD flags) {
  return Handle(Pick(CurrentDisplays(), pt, flags));
}

HMONITOR MonitorFromRect(const Rect* rect, DWORD flags) {
  if (!rect) return nullptr;
  const DisplaySnapshot s = CurrentDisplays();
  // The monitor with the largest intersection; else by the nearest point.
  std::size_t best = 0;
  long area = 0;
  for (std::size_t i = 0; i < s.monitors.size(); ++i) {
    if (s.monitors[i].mirroring) continue;
    const Rect r = Intersect(s.monitors[i].rect, *rect);
    const long a = static_cast<long>(r.Width()) * r.Height();
    // The strict comparison keeps the first monitor on a tie. An empty rectangle has no area
    // anywhere, so it falls through to the choice by its centre.
    if (a > area) area = a, best = i + 1;
  }
  if (best) return Handle(best);
  return Handle(
      Pick(s, Point{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2}, flags));
}

HMONITOR MonitorFromWindow(Hwnd hwnd, DWORD flags) {
  Rect r;
  if (!GetWindowRect(hwnd, &r))
    return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(Point{0, 0}, flags);
  // The current rectangle of a minimised window doesn't tell where it belongs, so the position it
  // will be restored to is used.
  if (IsIconic(hwnd)) {
    WINDOWPLACEMENT wp;
    GetWindowPlacement(hwnd, &wp);
    r = wp.rcNormalPosition;
  }
  return MonitorFromRect(&r, flags);
}

BOOL EnumDisplayDevices(const wchar_t* device, DWORD index, DISPLAY_DEVICE* out, DWORD) {
  if (!out || out->cb < sizeof(DISPLAY_DEVICE)) return FALSE;
  const DisplaySnapshot s = CurrentDisplays();
  // Clears the whole field first, so the text ends with a terminator even when it is cut to n - 1
  // characters.
  auto put = [](wchar_t* dst, std::size_t n, const std::wstring& v) {
    std::wmemset(dst, 0, n);
    std::wcsncpy(dst, v.c_str(), n - 1);
  };
  // Without a device name the index walks the adapters, mirroring ones included, until FALSE ends
  // the enumeration. With a name, the monitor attached to that adapter is described.
  if (!device) {
    if (index >= s.monitors.size()) return FALSE;
    const MonitorDesc& m = s.monitors[index];
    put(out->DeviceName, 32, m.deviceName);
    put(out->DeviceString, 128, m.adapterName);
    out->StateFlags = m.mirroring ? DISPLAY_DEVICE_MIRRORING_DRIVER
                                  : DISPLAY_DEVICE_ATTACHED_TO_DESKTOP |
                                        (m.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    put(out->DeviceID, 128, L"PCI\\VEN_0000&DEV_0000");
    put(out->DeviceKey, 128, L"");
    return TRUE;
  }
  for (const auto& m : s.monitors) {
    if (m.deviceName != device) continue;
    // Each adapter has exactly one monitor, so an index above 0 ends the enumeration.
    if (index != 0) return FALSE;
    put(out->DeviceName, 32, m.deviceName + L"\\Monitor0");
    put(out->DeviceString, 128, L"Generic PnP Monitor");
    out->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    put(out->DeviceID, 128, L"MONITOR\\Default_Monitor");
    put(out->DeviceKey, 128, L"");
    return TRUE;
  }
  return FALSE;
}

// Answers two queries from the snapshot's taskbar record. Other messages return 0, as do both
// queries when no taskbar is present.
UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data) {
  const DisplaySnapshot s = CurrentDisplays();
  switch (message) {
    case ABM_GETSTATE:
      if (!s.taskbar.present) return 0;
      return (s.taskbar.autoHide ? ABS_AUTOHIDE : 0) | ABS_ALWAYSONTOP;
    case ABM_GETTASKBARPOS:
      if (!data || !s.taskbar.present) return 0;
      data->uEdge = static_cast<UINT>(s.taskbar.edge);
      data->rc = s.taskbar.rect;
      return 1;
    default:
      return 0;
  }
}

}  // namespace plat::ui
