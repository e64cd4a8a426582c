// The first road. The stand-in serves the samples over HTTPS; the viewer logs in with a private
// parameters file, trusts the stand-in's certificate through its settings and opens the sample
// CT in its image view.
//
// In this process, on the offscreen presenter: once LOAD_VISIBLE is reported the fitted image
// is compared with dcm2pnm's rendering of the file in its first window (+Wi 1), scaled to the
// shown rectangle; at zoom x1 every pixel of the image is compared with it, and again for the
// slice reached after 59 wheel steps.
//
// The program under Xvfb: the screenshot the viewer writes at LOAD_VISIBLE equals the X
// server's own frame buffer (Xvfb -fbdir, XWD), and its image area holds the fitted image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/annotations/annotation_graphic.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/app/zor_app.h"
#include "viewer/commands/ui_config.h"
#include "viewer/commands/user_preferences_sheet.h"
#include "viewer/frames/main_frame.h"
#include "viewer/model/slice.h"
#include "viewer/series/envelope_views.h"
#include "viewer/settings/preference_records.h"
#include "viewer/settings/user_preferences.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace fs = std::filesystem;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Grey levels by which a fitted pixel may differ from the reference scaled to the shown
// rectangle, and the share of pixels that may differ by more: the viewer and the test pick
// the nearest source pixel alike; the first run found no pixel off.
constexpr int kFitTolerance = 1;
constexpr double kFitOutlierShare = 0.001;

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An 8-bit grey image, top row first.
struct SGrey {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  int At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a binary PGM or PPM (its green channel); empty when unreadable.
SGrey ReadPnm(const fs::path& path) {
  SGrey out;
  const std::string all = Slurp(path);
  std::istringstream in(all);
  std::string magic;
  int maxValue = 0;
  // Header fields, past "#" comment lines.
  const auto field = [&in](int& value) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> value;
  };
  in >> magic;
  field(out.width);
  field(out.height);
  field(maxValue);
  const int channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
  if (!channels || maxValue != 255 || out.width <= 0 || out.height <= 0) return {};
  in.get();
  const std::size_t at = static_cast<std::size_t>(in.tellg());
  const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
  if (all.size() < at + n * channels) return {};
  out.pixels.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    out.pixels[i] = static_cast<std::uint8_t>(all[at + i * channels + (channels == 3 ? 1 : 0)]);
  return out;
}

// The stand-in on the samples over HTTPS, a user and the viewer's private settings tree.
class Road {
 public:
  explicit Road(const std::string& tag) {
    dir_ = fs::temp_directory_path() / ("zor-firstroad-" + tag + "-" + std::to_string(plat::ProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cfg" / "zor" / "Unknown");
    fs::create_directories(dir_ / "runtime");
    ::chmod((dir_ / "runtime").c_str(), 0700);
    const std::string d = dir_.string();
    ok_ = Shell("'" ZOR_STANDIN "' make-cert --cert '" + d + "/cert.pem' --key '" + d +
                "/key.pem' >/dev/null") == 0 &&
          Shell("printf 'pw-123\\n' | '" ZOR_STANDIN "' add-user --config '" + d +
                "/standin.ini' --user demo --full-name Demo >/dev/null") == 0;
    std::ofstream(dir_ / "cfg" / "zor" / "Unknown" / "Zor2.ini")
        << "[TRANSPORT]\nCAFile=" << (dir_ / "cert.pem").string() << "\n";
    std::ofstream(dir_ / "params.txt") << "/login=demo:pw-123\n";
    // The samples' stored resources (a CT annotation template: the patient's name top left,
    // the image number bottom left), copied: the stand-in may write there.
    fs::copy(ZOR_SAMPLE_RESOURCES, dir_ / "resources", fs::copy_options::recursive);
    fs::permissions(dir_ / "params.txt", fs::perms::owner_read | fs::perms::owner_write);
    plat::ProcessStart start;
    start.program = "/bin/sh";
    start.args = {L"-c", plat::Utf8ToWide("exec '" ZOR_STANDIN "' serve --config '" + d +
                                          "/standin.ini' --archive '" ZOR_SAMPLES
                                          "' --resources '" + d + "/resources"
                                          "' --https-port 0 --cert '" + d + "/cert.pem' --key '" +
                                          d + "/key.pem' --port-file '" + d + "/ports' 2>'" + d +
                                          "/server.log'")};
    ok_ = ok_ && server_.Start(start) == ERROR_SUCCESS;
    for (std::uint32_t t0 = plat::TickCount(); ok_ && plat::TickCount() - t0 < 30000; plat::Sleep(20)) {
      const std::string ports = Slurp(dir_ / "ports");
      const std::size_t digit = ports.find_last_of("0123456789");
      if (digit == std::string::npos) continue;
      std::size_t first = digit;
      while (first > 0 && std::isdigit(static_cast<unsigned char>(ports[first - 1]))) --first;
      port_ = std::atoi(ports.substr(first, digit - first + 1).c_str());
      break;
    }
  }
  ~Road() {
    if (server_.IsStarted()) {
      server_.Terminate(0);
      server_.Wait(5000);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool Ready() const { return ok_ && port_ > 0; }
  void StopServer() {
    if (server_.IsStarted()) {
      server_.Terminate(0);
      server_.Wait(5000);
    }
  }
  const fs::path& Dir() const { return dir_; }
  std::vector<std::wstring> ViewerArgs() const {
    return {L"/server=127.0.0.1:" + std::to_wstring(port_), L"/site=zor", L"/security=2",
            L"/p=" + (dir_ / "params.txt").wstring(), L"/version=3.1", L"CTPHANTOM"};  // the stand-in speaks protocol 3.1
  }
  std::string Environment() const {
    const std::string d = dir_.string();
    return "XDG_CONFIG_HOME='" + d + "/cfg' XDG_DATA_HOME='" + d + "/data' XDG_CACHE_HOME='" + d +
           "/cache' XDG_RUNTIME_DIR='" + d + "/runtime' ";
  }
  void SetEnvironment() const {
    const std::string d = dir_.string();
    ::setenv("XDG_CONFIG_HOME", (d + "/cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (d + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (d + "/runtime").c_str(), 1);
  }
  // dcm2pnm's rendering of a sample CT file in its first window.
  SGrey Reference(int instance) const {
    char name[32];
    std::snprintf(name, sizeof name, "IM%04d.DCM", instance);
    const fs::path out = dir_ / (std::string(name) + ".pgm");
    if (Shell("dcm2pnm +Wi 1 '" ZOR_SAMPLES "/CTPHANTOM/S1/" + std::string(name) + "' '" +
              out.string() + "' 2>/dev/null") != 0)
      return {};
    return ReadPnm(out);
  }

 private:
  fs::path dir_;
  plat::Process server_;
  int port_ = 0;
  bool ok_ = false;
};

// ---- in this process

// The threads of this process.
int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The image pane's rectangle in the view's client, from its place among its parents.
ui::Rect PaneRect(CZor2View* view) {
  CViewPagePane* page = view->GetPagePane();
  CImageViewport* viewport = page ? page->GetViewport(0) : nullptr;
  CImagePane* pane = viewport ? viewport->GetImagePane() : nullptr;
  if (!pane) return {};
  ui::Rect r = pane->GetRect();
  for (CGraphic* g = pane->GetParent(); g; g = g->GetParent()) {
    const ui::Rect p = g->GetRect();
    r.left += p.left, r.right += p.left, r.top += p.top, r.bottom += p.top;
  }
  return r;
}

// The first text of a cell of the first viewport's annotation pane.
std::wstring AnnotationText(CZor2View* view, int column, int row) {
  CViewPagePane* page = view->GetPagePane();
  CImageViewport* viewport = page ? page->GetViewport(0) : nullptr;
  CAnnotationPane* pane = viewport ? viewport->GetAnnotationPane() : nullptr;
  if (!pane) return L"(no pane)";
  auto& cells = pane->GetCellGraphics();
  if (column >= static_cast<int>(cells.size()) || row >= static_cast<int>(cells[column].size()) ||
      cells[column][row].empty())
    return L"(none)";
  return cells[column][row].front()->GetText().value_or(L"");
}

struct SCompare {
  int compared = 0, outliers = 0, worst = 0;
};

// The presented pixels of the rectangle against the reference scaled to it (the nearest
// source pixel under each pixel's centre); grey pixels only count as matches.
SCompare Compare(ui::Hwnd window, const ui::Rect& r, const SGrey& reference, int tolerance) {
  SCompare c;
  const int w = r.Width(), h = r.Height();
  ui::Rect client{};
  ui::GetClientRect(window, &client);
  for (int y = 0; y < h; ++y) {
    if (r.top + y < client.top || r.top + y >= client.bottom) continue;
    const int sy = std::min(reference.height - 1, static_cast<int>((y + 0.5) * reference.height / h));
    for (int x = 0; x < w; ++x) {
      if (r.left + x < client.left || r.left + x >= client.right) continue;
      const int sx = std::min(reference.width - 1, static_cast<int>((x + 0.5) * reference.width / w));
      const std::uint32_t got = ui::testkit::WindowPixel(window, {r.left + x, r.top + y});
      const int red = got >> 16 & 0xFF, green = got >> 8 & 0xFF, blue = got & 0xFF;
      const int d = red == green && green == blue ? std::abs(green - reference.At(sx, sy)) : 255;
      c.worst = std::max(c.worst, d);
      c.outliers += d > tolerance;
      ++c.compared;
    }
  }
  return c;
}

// Runs on the viewer's thread (a thread timer of its message loop): waits for LOAD_VISIBLE,
// checks the fitted image, switches to zoom x1, checks it, pages 59 wheel steps, checks the
// image reached, then closes the viewer.
struct SDriver {
  CZor2App* app = nullptr;
  // Set: the server is stopped once the first image shows, before the wheel steps.
  std::function<void()> stopServer;
  bool firstStillShown = false;
  std::wstring sixtiethText;
  SGrey first, sixtieth;
  int phase = 0;
  std::uint32_t since = 0;
  std::vector<std::string> failures;
  SCompare fit, zoomFirst, zoomSixtieth;
  ui::Rect fitRect{}, zoomRect{}, fitClient{};
  int page = -1, instance = -1;
  std::wstring patientText, firstNumberText, sixtiethNumberText;

  CZor2View* View() {
    CMainFrame* frame = GetMainFrame();
    ui::MdiChildWnd* child = frame ? frame->MDIGetActive() : nullptr;
    return child ? dynamic_cast<CZor2View*>(child->GetActiveView()) : nullptr;
  }
  void Fail(const std::string& what) {
    failures.push_back(what);
    phase = 99;
  }
  void Close() {
    phase = 100;
    if (CMainFrame* frame = GetMainFrame()) frame->PostMessage(win::WM_CLOSE);
  }
  void Repaint(CZor2View* view) {
    ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                     win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
  }
  static CEnvelopeViewImage* Shown(CZor2View* view) {
    CZor2Doc* doc = view->GetZor2Doc();
    return doc ? dynamic_cast<CEnvelopeViewImage*>(doc->GetImageInTile(0)) : nullptr;
  }
  void Tick() {
    const std::uint32_t now = plat::TickCount();
    if (since == 0) since = now;
    if (phase < 99 && now - since > 120000) {
      // What the viewer shows, for the report.
      std::string state = "no view";
      if (CZor2View* v = View()) {
        CEnvelopeViewImage* image = Shown(v);
        state = !image ? std::string("a view without image")
                       : "image " + std::to_string(image->GetImageNumber()) +
                             (image->IsDisplayed() ? " displayed" : " not displayed") +
                             (image->GetErrorText().empty() ? "" : ", error " + plat::WideToUtf8(image->GetErrorText()));
      }
      return Fail("timed out in phase " + std::to_string(phase) + " (" + state + ")");
    }
    CZor2View* view = View();
    switch (phase) {
      case 0:  // the shown images are painted
        if (!app->IsLoadVisibleReported()) return;
        if (!view) return Fail("no image view");
        Repaint(view);
        fitRect = PaneRect(view);
        {
          ui::Rect client{};
          view->GetClientRect(&client);
          fitClient = client;
        }
        fit = Compare(view->m_hWnd, fitRect, first, kFitTolerance);
        patientText = AnnotationText(view, 0, 0);
        firstNumberText = AnnotationText(view, 0, 2);
        // Zoom x1 (the "Zoom Factor" menu's "x1").
        view->SendMessage(win::WM_COMMAND, 33001, 0);
        phase = 1;
        return;
      case 1:
        Repaint(view);
        if (stopServer) {
          stopServer();
          firstStillShown = Shown(view) && Shown(view)->IsDisplayed();
        }
        zoomRect = PaneRect(view);
        zoomFirst = Compare(view->m_hWnd, zoomRect, first, 1);
        {
          ui::Rect client{};
          view->GetClientRect(&client);
          const ui::Point centre = ui::testkit::ScreenPoint(view->m_hWnd, {client.Width() / 2, client.Height() / 2});
          ui::testkit::MouseMove(centre);
          ui::SetFocus(view->m_hWnd);
          for (int i = 0; i < 59; ++i) ui::testkit::Wheel(centre, -120);
        }
        since = now;
        phase = 2;
        return;
      case 2: {  // the 60th image shows from its pixels
        CEnvelopeViewImage* image = Shown(view);
        page = view->GetZor2Doc()->GetPage();
        if (page != 59 || !image) {
          if (now - since > 10000) return Fail("the wheel paged to " + std::to_string(page));
          return;
        }
        Repaint(view);
        if (stopServer) {
          // Without its server the image shows its load error, or waits; the viewer pages on.
          sixtiethText = image->GetErrorText();
          instance = image->GetImageNumber();
          if (sixtiethText.empty() && !image->IsDisplayed() && now - since < 30000) return;
          return Close();
        }
        if (!image->IsDisplayed()) return;
        instance = image->GetImageNumber();
        zoomSixtieth = Compare(view->m_hWnd, PaneRect(view), sixtieth, 1);
        sixtiethNumberText = AnnotationText(view, 0, 2);
        return Close();
      }
      default:
        if (phase == 99) Close();
        return;
    }
  }
};

SDriver* g_driver = nullptr;
void OnDriverTimer(ui::Hwnd, win::UINT, win::UINT_PTR, DWORD) {
  if (g_driver) g_driver->Tick();
}

TEST(FirstRoad, TheSampleCtShowsAsDcm2pnmRendersItFittedAtZoomOneAndAfterFiftyNineWheelSteps) {
  Road road("inproc");
  ASSERT_TRUE(road.Ready()) << "the stand-in did not start";
  road.SetEnvironment();
  fs::create_directories(road.Dir() / "screens");
  ASSERT_TRUE(ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), (road.Dir() / "screens").string()));
  SDriver driver;
  driver.first = road.Reference(1);
  driver.sixtieth = road.Reference(60);
  ASSERT_EQ(driver.first.width, 512);
  ASSERT_EQ(driver.sixtieth.width, 512);
  int code = -1;
  const int threadsBefore = ThreadCount();
  {
    CZor2App app(road.ViewerArgs());
    driver.app = &app;
    g_driver = &driver;
    ASSERT_NE(ui::SetTimer(nullptr, 0, 50, &OnDriverTimer), 0u);
    code = app.RunApp();
    g_driver = nullptr;
  }
  EXPECT_EQ(code, 0);
  for (const std::string& f : driver.failures) ADD_FAILURE() << f;
  // Every thread the viewer started has ended (a detached one may still be leaving the kernel
  // after it signalled its end).
  for (int i = 0; i < 200 && ThreadCount() > threadsBefore; ++i) plat::Sleep(10);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  // Fitted: the pane keeps the image's square shape inside the view.
  EXPECT_GT(driver.fitRect.Width(), 512);
  EXPECT_EQ(driver.fitRect.Width(), driver.fitRect.Height());
  EXPECT_GT(driver.fit.compared, 0);
  EXPECT_TRUE(driver.fitRect.left >= 0 && driver.fitRect.right <= driver.fitClient.right)
      << driver.fitRect.left << " " << driver.fitRect.right << " in " << driver.fitClient.right;
  EXPECT_LE(driver.fit.outliers, driver.fit.compared * kFitOutlierShare)
      << "worst " << driver.fit.worst;
  // Zoom x1: every pixel within one grey level.
  EXPECT_EQ(driver.zoomRect.Width(), 512);
  EXPECT_EQ(driver.zoomRect.Height(), 512);
  EXPECT_EQ(driver.zoomFirst.compared, 512 * 512);
  EXPECT_EQ(driver.zoomFirst.outliers, 0) << "worst " << driver.zoomFirst.worst;
  EXPECT_EQ(driver.page, 59);
  EXPECT_EQ(driver.instance, 60) << "phase " << driver.phase;
  EXPECT_EQ(driver.zoomSixtieth.compared, 512 * 512);
  EXPECT_EQ(driver.zoomSixtieth.outliers, 0) << "worst " << driver.zoomSixtieth.worst;
  // The stand-in's CT template annotates the images from their headers (dcmdump: PHANTOM^CT,
  // instance numbers 1 and 60).
  EXPECT_NE(driver.patientText.find(L"PHANTOM"), std::wstring::npos) << plat::WideToUtf8(driver.patientText);
  EXPECT_EQ(driver.firstNumberText, L"1");
  EXPECT_EQ(driver.sixtiethNumberText, L"60");
  // The loaded study was checked out, its hold renewed at once, and given back at the close.
  const std::string log = Slurp(road.Dir() / "server.log");
  auto count = [&log](const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string pid = "&pid=" + std::to_string(plat::ProcessId());
  EXPECT_EQ(count("action=CheckOut&list=CTPHANTOM" + pid), 1) << log;
  EXPECT_GE(count("action=KeepCheckOut&list=CTPHANTOM" + pid), 1);
  EXPECT_EQ(count("action=UndoCheckOut&list=CTPHANTOM" + pid), 1);
}

TEST(FirstRoad, AServerStoppedDuringLoadingLeavesTheLoadedSlicesAndTheViewerResponsive) {
  Road road("stopped");
  ASSERT_TRUE(road.Ready()) << "the stand-in did not start";
  road.SetEnvironment();
  fs::create_directories(road.Dir() / "screens");
  ASSERT_TRUE(ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), (road.Dir() / "screens").string()));
  SDriver driver;
  driver.first = road.Reference(1);
  driver.sixtieth = road.Reference(60);
  driver.stopServer = [&road] { road.StopServer(); };
  int code = -1;
  const std::uint32_t start = plat::TickCount();
  {
    CZor2App app(road.ViewerArgs());
    driver.app = &app;
    g_driver = &driver;
    ASSERT_NE(ui::SetTimer(nullptr, 0, 50, &OnDriverTimer), 0u);
    code = app.RunApp();
    g_driver = nullptr;
  }
  EXPECT_EQ(code, 0);
  for (const std::string& f : driver.failures) ADD_FAILURE() << f;
  EXPECT_TRUE(driver.firstStillShown);
  EXPECT_EQ(driver.zoomFirst.outliers, 0) << "worst " << driver.zoomFirst.worst;
  EXPECT_EQ(driver.page, 59);
  EXPECT_EQ(driver.instance, 60);
  // Asked for after the server went: it shows its load error.
  EXPECT_FALSE(driver.sixtiethText.empty());
  // The viewer closed well before the transports' 60 s time-out.
  EXPECT_LT(plat::TickCount() - start, 50000u);
}

// ---- the preferences and the keys in the running viewer

// Runs the viewer in this process; once LOAD_VISIBLE is reported, step runs on the viewer's
// thread with its image view until it answers true, then the viewer closes.
struct SStepDriver {
  CZor2App* app = nullptr;
  std::function<bool(CZor2View*)> step;
  std::vector<std::string> failures;
  bool busy = false, closing = false;
  std::uint32_t since = 0;
  void Tick() {
    if (busy || closing) return;  // a modal loop of the step runs this timer too
    const std::uint32_t now = plat::TickCount();
    if (since == 0) since = now;
    CMainFrame* frame = GetMainFrame();
    if (now - since > 120000) {
      failures.push_back("timed out");
      closing = true;
      if (frame) frame->PostMessage(win::WM_CLOSE);
      return;
    }
    ui::MdiChildWnd* child = frame ? frame->MDIGetActive() : nullptr;
    auto* view = child ? dynamic_cast<CZor2View*>(child->GetActiveView()) : nullptr;
    if (!app->IsLoadVisibleReported() || !view) return;
    busy = true;
    const bool done = step(view);
    busy = false;
    if (done) {
      closing = true;
      GetMainFrame()->PostMessage(win::WM_CLOSE);
    }
  }
};
SStepDriver* g_stepDriver = nullptr;
void OnStepTimer(ui::Hwnd, win::UINT, win::UINT_PTR, DWORD) {
  if (g_stepDriver) g_stepDriver->Tick();
}

int RunViewerSteps(const Road& road, SStepDriver& driver, const std::wstring& option = L"") {
  fs::create_directories(road.Dir() / "screens");
  if (!ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), (road.Dir() / "screens").string()))
    return -2;
  std::vector<std::wstring> args = road.ViewerArgs();
  if (!option.empty()) args.insert(args.end() - 1, option);
  CZor2App app(args);
  driver.app = &app;
  g_stepDriver = &driver;
  const ui::win::UINT_PTR timer = ui::SetTimer(nullptr, 0, 50, &OnStepTimer);
  const int code = timer ? app.RunApp() : -3;
  ui::KillTimer(nullptr, timer);
  g_stepDriver = nullptr;
  return code;
}

// The stored files of the stand-in's resource store with that name (any type, any profile).
std::vector<fs::path> StoredResources(const Road& road, const std::string& name) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(road.Dir() / "resources"))
    if (entry.is_regular_file() && entry.path().filename() == name) found.push_back(entry.path());
  return found;
}

void ClickItem(CPreferencesPage& page, int id) {
  ui::SendMessage(page.Item(id), win::BM_CLICK, 0, 0);
  ui::testkit::PumpPending();
}

TEST(FirstRoad, ThePreferencesLoadFromTheServerAndADialogChangeIsStoredAndLoadsAgain) {
  Road road("prefs");
  ASSERT_TRUE(road.Ready()) << "the stand-in did not start";
  road.SetEnvironment();
  // The user's stored preferences: a "Cine" section without "Auto Cine Play" (which turns it
  // on), no "Use VoiLut" (the question follows the start-up), a section nobody owns.
  const fs::path stored = road.Dir() / "resources" / "user_preferences" / "Private" / "demo" /
                          "Default.UserPreferences";
  fs::create_directories(stored.parent_path());
  std::ofstream(stored) << "[Misc]\nHide ProgressBar=0\n[Cine]\nUse progressive streaming=1\n"
                           "[Study Category Indication]\nDraw Frame to Current Study=1\n"
                           "Current Study Frame Color=255,0,0\nCurrent Study Frame Line Width=3\n"
                           "[Kept Section]\nA=1\n";
  CMiscOptions::Instance() = CMiscOptions();
  CCineConfig::Instance() = CCineConfig();
  // The VOI LUT question comes once the start-up has finished: OK keeps its ticked box.
  std::wstring question;
  ui::testkit::AnswerNextModal([&question](ui::Hwnd dialog) {
    question = ui::GetWindowText(dialog);
    ui::SendMessage(dialog, win::WM_COMMAND, win::IDOK, 0);
  });
  bool loaded = false, autoCine = false, hideBefore = true, hideAfter = false;
  bool sheetUp = false, freshLoaded = false, freshHide = false, freshCine = false;
  std::uint32_t frameLeft = 0, frameInside = 0;
  int activePage = -1;
  std::string afterDialog;
  bool sheetClosed = false, keyed = false;
  std::function<bool()> finishSteps;
  SStepDriver driver;
  driver.step = [&](CZor2View* view) {
    if (keyed) {
      if (!sheetClosed) return false;  // the dialog is still up (this timer runs in its loop)
      return finishSteps();
    }
    if (!CMiscOptions::Instance().voiLutChoiceMade) return false;  // the question first
    loaded = CUserPreferences::Instance().IsLoaded();
    autoCine = CCineConfig::Instance().autoCinePlay;
    hideBefore = CMiscOptions::Instance().hideProgressBar;
    // The primary study's frame of the study-category indication: 3 pixels of red inside the
    // page's edge.
    ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                     win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
    if (CViewPagePane* page = view->GetPagePane()) {
      const ui::Rect r = page->GetRect();
      frameLeft = ui::testkit::WindowPixel(view->m_hWnd, {r.left + 3, (r.top + r.bottom) / 2});
      frameInside = ui::testkit::WindowPixel(view->m_hWnd, {r.left + 8, (r.top + r.bottom) / 2});
    }
    // Ctrl+Shift+S (SCROLL_OPTIONS_DIALOG of the default keys) posts "User Preferences"
    // (33412) to the view: page 0; "Hide Loading Progress Bar" on the miscellaneous page, OK.
    ui::testkit::AnswerNextModal([&](ui::Hwnd) {
      CUserPreferencesSheet* sheet = GetOpenPreferencesSheet();
      sheetUp = sheet != nullptr;
      if (sheet) {
        activePage = sheet->GetActiveIndex();
        sheet->SetActivePage(6);
        ui::testkit::PumpPending();
        ClickItem(sheet->Page(6), 43081);
        sheet->SendMessage(win::WM_COMMAND, win::IDOK, 0);
      }
      sheetClosed = true;
    });
    ui::SetFocus(view->m_hWnd);
    ui::testkit::Key(win::VK_CONTROL, true);
    ui::testkit::Key(win::VK_SHIFT, true);
    ui::testkit::Key('S', true);
    ui::testkit::Key('S', false);
    ui::testkit::Key(win::VK_SHIFT, false);
    ui::testkit::Key(win::VK_CONTROL, false);
    keyed = true;
    return false;
  };
  finishSteps = [&]() {
    hideAfter = CMiscOptions::Instance().hideProgressBar;
    afterDialog = Slurp(stored);
    // A new load reads the stored change back from the server.
    CMiscOptions misc;
    misc.hideProgressBar = false;
    CCineConfig cine;
    CUserPreferences fresh({{L"Misc", &misc, true}, {L"Cine", &cine, true}});
    freshLoaded = fresh.Load();
    freshHide = misc.hideProgressBar;
    freshCine = cine.autoCinePlay;
    // The smart hanging protocol preferences (the main frame's 46003): OK stores them.
    ui::testkit::AnswerNextModal([](ui::Hwnd dialog) {
      ui::SendMessage(dialog, win::WM_COMMAND, win::IDOK, 0);
    });
    GetMainFrame()->SendMessage(win::WM_COMMAND, 46003, 0);
    return true;
  };
  EXPECT_EQ(RunViewerSteps(road, driver), 0);
  for (const std::string& f : driver.failures) ADD_FAILURE() << f;
  EXPECT_EQ(question, L"VOI LUT Setting");
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(autoCine) << "a \"Cine\" section without \"Auto Cine Play\" turns it on";
  EXPECT_FALSE(hideBefore);
  EXPECT_EQ(frameLeft, 0xFF0000u);
  EXPECT_NE(frameInside, 0xFF0000u);
  EXPECT_TRUE(sheetUp);
  EXPECT_EQ(activePage, 0);
  EXPECT_TRUE(hideAfter);
  EXPECT_NE(afterDialog.find("Hide ProgressBar=1"), std::string::npos) << afterDialog;
  EXPECT_NE(afterDialog.find("Use VoiLut=1"), std::string::npos) << afterDialog;
  EXPECT_NE(afterDialog.find("[Kept Section]"), std::string::npos) << afterDialog;
  EXPECT_TRUE(freshLoaded);
  EXPECT_TRUE(freshHide);
  EXPECT_TRUE(freshCine);
  EXPECT_EQ(StoredResources(road, "default.SHPModalityPreferences").size(), 1u);
}

TEST(FirstRoad, KeyStrokesInTheViewRunTheirActions) {
  Road road("keys");
  ASSERT_TRUE(road.Ready()) << "the stand-in did not start";
  road.SetEnvironment();
  const SGrey second = road.Reference(2);
  ASSERT_EQ(second.width, 512);
  SCompare paged;
  int pageAfterUp = -1, pageAfterDown = -1, pageAfterClientKey = -1;
  bool clientFocused = false;
  std::vector<win::UINT> beeps;
  SSliceOrientation flipped{}, mirrored{}, rotated{}, back{};
  int phase = 0;
  SStepDriver driver;
  // Through the layer's input path to the focused view; modifiers held as given.
  const auto press = [](CZor2View* view, win::UINT key, bool ctrl) {
    ui::SetFocus(view->m_hWnd);
    if (ctrl) ui::testkit::Key(win::VK_CONTROL, true);
    ui::testkit::Key(key, true);
    ui::testkit::Key(key, false);
    if (ctrl) ui::testkit::Key(win::VK_CONTROL, false);
    ui::testkit::PumpPending();
  };
  const auto orientation = [](CZor2View* view) {
    auto* image = dynamic_cast<CEnvelopeViewImage*>(view->GetZor2Doc()->GetImageInTile(0));
    return image && image->GetModelSlice() ? image->GetModelSlice()->GetPixelOrientation() : SSliceOrientation{};
  };
  driver.step = [&](CZor2View* view) {
    switch (phase) {
      case 0:
        view->SendMessage(win::WM_COMMAND, 33001, 0);  // zoom x1
        press(view, win::VK_UP, false);                 // SERIES_PAGE_UP: the next image
        pageAfterUp = view->GetZor2Doc()->GetPage();
        ++phase;
        return false;
      case 1: {  // the second image shows from its pixels
        auto* image = dynamic_cast<CEnvelopeViewImage*>(view->GetZor2Doc()->GetImageInTile(0));
        if (!image || !image->IsDisplayed()) return false;
        ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                         win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
        paged = Compare(view->m_hWnd, PaneRect(view), second, 1);
        press(view, win::VK_DOWN, false);  // SERIES_PAGE_DOWN
        pageAfterDown = view->GetZor2Doc()->GetPage();
        // Ctrl+F, Ctrl+M and Ctrl+R: FLIP, MIRROR and ROTATE through the view's commands.
        press(view, 'F', true);
        flipped = orientation(view);
        press(view, 'F', true);
        press(view, 'M', true);
        mirrored = orientation(view);
        press(view, 'M', true);
        press(view, 'R', true);
        rotated = orientation(view);
        press(view, 'A', true);  // ROTATEANTICLOCK
        back = orientation(view);
        // The MDI client's keys act on its active child's view (through the viewer's own message
        // loop, which hands them to the main frame first); the main frame's have no view.
        ui::SetFocus(GetMainFrame()->m_hWndMDIClient);
        clientFocused = ui::GetFocus() == GetMainFrame()->m_hWndMDIClient;
        ui::testkit::Key(win::VK_UP, true);
        ui::testkit::Key(win::VK_UP, false);
        ++phase;
        return false;
      }
      case 2: {
        pageAfterClientKey = view->GetZor2Doc()->GetPage();
        // A binding of MENU_DONE_SAVE_STUDY, which needs "PrState_Insert": the stand-in's study
        // does not grant it, so the key sounds the warning beep.
        SKeyAssignment save;
        save.ctrl = 1;
        save.key = 'Q';
        save.commandId = 33099;
        GetUIConfig()->GetKeyExecutor().AddAssignment(save);
        ui::testkit::TakeBeeps();
        press(view, 'Q', true);
        beeps = ui::testkit::TakeBeeps();
        return true;
      }
      default:
        return true;
    }
  };
  EXPECT_EQ(RunViewerSteps(road, driver), 0);
  for (const std::string& f : driver.failures) ADD_FAILURE() << f;
  EXPECT_EQ(pageAfterUp, 1);
  EXPECT_EQ(paged.compared, 512 * 512);
  EXPECT_EQ(paged.outliers, 0) << "worst " << paged.worst;
  EXPECT_EQ(pageAfterDown, 0);
  EXPECT_TRUE(flipped.flipVertical && !flipped.flipHorizontal && flipped.rotation == 0);
  EXPECT_TRUE(mirrored.flipHorizontal && !mirrored.flipVertical && mirrored.rotation == 0);
  EXPECT_EQ(rotated.rotation, 1);
  EXPECT_TRUE(back.rotation == 0 && !back.flipHorizontal && !back.flipVertical);
  EXPECT_TRUE(clientFocused);
  EXPECT_EQ(pageAfterClientKey, 1);
  EXPECT_EQ(beeps, (std::vector<win::UINT>{win::MB_ICONWARNING}));
}

// An image of the series that no page shows, once loaded, after the page's first image was
// zoomed and the page laid out: its zoom and fit.
struct SOffPage {
  bool loaded = false, fit = true;
  double zoom = 0;
};
SOffPage ZoomFirstAndReadSecond(const std::wstring& option) {
  SOffPage out;
  Road road(option.empty() ? "notsingle" : "single");
  EXPECT_TRUE(road.Ready()) << "the stand-in did not start";
  if (!road.Ready()) return out;
  road.SetEnvironment();
  SStepDriver driver;
  driver.step = [&](CZor2View* view) {
    CZor2Doc* doc = view->GetZor2Doc();
    auto* shown = dynamic_cast<CEnvelopeViewImage*>(doc->GetImageInTile(0));
    auto* next = dynamic_cast<CEnvelopeViewImage*>(doc->GetImage(1));
    if (!shown || !next || !next->GetModelSlice()) return false;
    out.loaded = next->GetModelSlice()->IsLoaded();
    if (!out.loaded) next->StartLoad();
    if (!out.loaded) return false;  // its size is known once loaded
    shown->SetZoomAndFit(2.0, false);
    view->GetPagePane()->Relayout();
    out.zoom = next->GetEnvelope()->GetZoom();
    out.fit = next->GetEnvelope()->GetFitToWindow();
    return true;
  };
  EXPECT_EQ(RunViewerSteps(road, driver, option), 0);
  for (const std::string& f : driver.failures) ADD_FAILURE() << f;
  return out;
}

TEST(FirstRoad, InSingleSeriesModeAnImageOffThePageTakesTheShownImagesZoom) {
  const SOffPage got = ZoomFirstAndReadSecond(L"/singleseries");
  EXPECT_TRUE(got.loaded);
  EXPECT_DOUBLE_EQ(got.zoom, 2.0);
  EXPECT_FALSE(got.fit);
}

TEST(FirstRoad, OutsideSingleSeriesModeAnImageOffThePageKeepsItsOwnZoom) {
  const SOffPage got = ZoomFirstAndReadSecond(L"");
  EXPECT_TRUE(got.loaded);
  EXPECT_TRUE(got.fit);
}

// ---- the program under Xvfb

// Converts an image file that ImageMagick reads (PNG, XWD) to a binary PPM.
bool ToPpm(const std::string& source, const fs::path& out) {
  return Shell("convert '" + source + "' -strip -depth 8 'ppm:" + out.string() + "' 2>/dev/null") == 0;
}

TEST(FirstRoad, UnderXvfbTheScreenshotIsTheServersOwnFrameBuffer) {
  if (Shell("command -v Xvfb >/dev/null && command -v convert >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb or ImageMagick is not installed";
  Road road("xvfb");
  ASSERT_TRUE(road.Ready()) << "the stand-in did not start";
  const fs::path dir = road.Dir();
  fs::create_directories(dir / "fb");
  fs::create_directories(dir / "shots");
  plat::Process xvfb;
  plat::ProcessStart start;
  start.program = "/bin/sh";
  start.args = {L"-c", plat::Utf8ToWide("exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -fbdir '" +
                                        (dir / "fb").string() + "' 3>'" + (dir / "display").string() +
                                        "' 2>'" + (dir / "xvfb.log").string() + "'")};
  ASSERT_EQ(xvfb.Start(start), static_cast<DWORD>(ERROR_SUCCESS));
  std::string display;
  for (std::uint32_t t0 = plat::TickCount(); display.empty() && plat::TickCount() - t0 < 20000; plat::Sleep(20))
    for (char c : Slurp(dir / "display"))
      if (std::isdigit(static_cast<unsigned char>(c))) display += c;
  ASSERT_FALSE(display.empty()) << Slurp(dir / "xvfb.log");

  // The viewer stays up after its screenshot; the frame buffer is read while it shows.
  std::string args;
  for (const std::wstring& a : road.ViewerArgs()) args += " '" + plat::WideToUtf8(a) + "'";
  plat::Process viewer;
  plat::ProcessStart run;
  run.program = "/bin/sh";
  run.args = {L"-c", plat::Utf8ToWide(road.Environment() + "DISPLAY=:" + display +
                                      " QT_QPA_PLATFORM=xcb ZOR_SCREENSHOT='" + (dir / "shots").string() +
                                      "' exec '" ZOR_VARDEX "'" + args + " >'" + (dir / "viewer.log").string() +
                                      "' 2>&1")};
  ASSERT_EQ(viewer.Start(run), static_cast<DWORD>(ERROR_SUCCESS));
  const fs::path shot = dir / "shots" / "monitor1.png";
  for (std::uint32_t t0 = plat::TickCount(); !fs::exists(shot) && plat::TickCount() - t0 < 120000; plat::Sleep(50)) {
  }
  plat::Sleep(500);  // the written picture is in the X server by now
  ASSERT_TRUE(fs::exists(shot)) << Slurp(dir / "viewer.log");
  fs::copy_file(dir / "fb" / "Xvfb_screen0", dir / "screen.xwd");
  viewer.Terminate(0);  // SIGTERM: the viewer shuts down in order
  EXPECT_EQ(viewer.Wait(60000), static_cast<DWORD>(WAIT_OBJECT_0));
  xvfb.Terminate(0);
  xvfb.Wait(10000);

  ASSERT_TRUE(ToPpm(shot.string(), dir / "shot.ppm"));
  ASSERT_TRUE(ToPpm("xwd:" + (dir / "screen.xwd").string(), dir / "screen.ppm"));
  const SGrey ours = ReadPnm(dir / "shot.ppm"), theirs = ReadPnm(dir / "screen.ppm");
  ASSERT_EQ(ours.width, 1280);
  ASSERT_EQ(ours.height, 1024);
  ASSERT_EQ(theirs.width, ours.width);
  ASSERT_EQ(theirs.height, ours.height);
  int differing = 0, grey = 0;
  for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
    // Xvfb draws its software pointer into the frame buffer: it rests at the screen's centre.
    const int x = static_cast<int>(i % 1280), y = static_cast<int>(i / 1280);
    const bool pointer = x >= 640 - 4 && x < 640 + 32 && y >= 512 - 4 && y < 512 + 32;
    differing += !pointer && ours.pixels[i] != theirs.pixels[i];
    grey += theirs.pixels[i] > 40 && theirs.pixels[i] < 200;
  }
  EXPECT_EQ(differing, 0);
  // The phantom's soft tissue fills a good part of the screen.
  EXPECT_GT(grey, 1280 * 1024 / 4);
}

}  // namespace
