// The cine of the first road's sample CT: the stand-in serves it over HTTPS, the start-up reply
// opens the study into study envelopes, and a series window of the image view shows its first
// series. The view's cine command plays the loaded slices through the window, then the cardio
// cine of the global cine commands does, then the cardiology movie of the view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/annotations/template_manager.h"
#include "platform/com/activation.h"
#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/cardio_graph.h"
#include "viewer/cine/frame_cache.h"
#include "viewer/cine/movie_ctrl.h"
#include "viewer/cine/cine_cmd.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/series/envelope_views.h"
#include "viewer/series/series_doc.h"
#include "viewer/series/series_view.h"
#include "viewer/series/startup_listener.h"
#include "viewer/series/startup_services.h"
#include "viewer/series/tests/series_window_fixture.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/view_cine_cmds.h"

namespace fs = std::filesystem;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// The stand-in on the samples with a logged-in session (standin_reply.py), ended with the test.
struct Standin {
  // Starts the helper in a directory of its own and polls every 20 ms, for up to two minutes,
  // until it has written ready.ini. The tick difference is unsigned, so a wrap of the counter does
  // not upset the limit. If the helper does not start, the wait is skipped.
  Standin() {
    dir = plat::TempDir() / ("zor_series_cine_" + std::to_string(plat::ProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {(fs::path(ZOR_TEST_DATA) / "standin_reply.py").wstring(),
                  fs::path(PACS_STANDIN_PROGRAM).wstring(), fs::path(ZOR_SAMPLES_DIR).wstring(),
                  dir.wstring(), L"CTPHANTOM"};
    if (process.Start(start) == ERROR_SUCCESS)
      for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 120000; plat::Sleep(20))
        if (fs::exists(dir / "ready.ini")) break;
    ready.LoadControlFile((dir / "ready.ini").wstring(), false, true);
  }
  // Asks the helper to end by creating the stop file, gives it 20 seconds and terminates it after
  // that. The directory goes last, when the process no longer uses it, and with an error code so
  // that a failed removal cannot throw from the destructor.
  ~Standin() {
    std::ofstream((dir / "stop").string()).put('\n');
    if (process.IsStarted() && process.Wait(20000) != WAIT_OBJECT_0) process.Terminate(1);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // Gives an empty text when the [ready] section is absent, which is how OpenSampleCt notices that
  // the helper did not come up.
  std::wstring Value(const wchar_t* key) {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetData(key, L"") : L"";
  }
  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;
};

// The reply listeners' services over study envelopes, as the application binds them.
class EnvelopeServices final : public IStartupReplyServices {
 public:
  // Stops loading in every study before the first view goes away, so no study is still loading
  // while another is taken apart. Each view is unregistered while it still exists and is destroyed
  // before the envelope it was built on.
  ~EnvelopeServices() {
    for (auto& open : studies) open.envelope->StopLoading();
    for (auto& open : studies) {
      UnregisterEnvelopeViewStudy(open.view.get());
      open.view.reset();
    }
  }
  // Returns the open study when the name is known. Otherwise it prepares a new one under the lock
  // and adds it to the list only when it has opened, so a failure leaves nothing behind.
  CStudyEnvelope* OpenStudy(const std::wstring& name, const SServerZavazuInfo& loadCtrl, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    for (auto& open : studies)
      if (open.name == name) return open.envelope.get();
    SOpen open;
    open.name = name;
    open.envelope = std::make_unique<CStudyEnvelope>(loadCtrl);
    std::unique_ptr<CConfigFileLoader> file = FindFiledStudyFile(loadCtrl, name);
    // A study file already filed for this name initialises the study before OpenByStudyId runs.
    if (file && open.envelope->GetStudy()) open.envelope->GetStudy()->InitFromLoader(std::move(file));
    if (!open.envelope->OpenByStudyId(name, 0)) return nullptr;
    open.view = std::make_unique<CEnvelopeViewStudy>(open.envelope.get());
    RegisterEnvelopeViewStudy(open.view.get());
    // Moving the record into the vector moves the owning pointers but not the objects, so the
    // envelope address returned below and the one held by the view stay valid when the vector
    // grows.
    studies.push_back(std::move(open));
    return studies.back().envelope.get();
  }
  // Accepts either the name the study was opened under or the id the envelope reports, as the two
  // may differ.
  CStudyEnvelope* FindStudy(const std::wstring& key, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    for (auto& open : studies)
      if (open.name == key || open.envelope->GetStudyId() == key) return open.envelope.get();
    return nullptr;
  }
  void AddImageSection(CStudyEnvelope* study, CControlSection& section, bool pass) override {
    if (study) study->AddImageSection(&section, pass);
  }
  void AddOverlaySection(CStudyEnvelope* study, CControlSection& section) override {
    if (study) study->AddOverlaySection(&section);
  }
  // A null study counts as idle, so a caller waiting for the queue is not held up when no study
  // opened.
  bool IsPendingQueueEmpty(CStudyEnvelope* study) override { return !study || study->IsExploderIdle(); }
  bool IsRemoteStudy(CStudyEnvelope* study) override { return study && study->IsRemoteRepositoryStudy(); }

  // The view is declared after the envelope it refers to, so it is destroyed first even when a
  // record is simply dropped.
  struct SOpen {
    std::wstring name;
    std::unique_ptr<CStudyEnvelope> envelope;
    std::unique_ptr<CEnvelopeViewStudy> view;
  };
  std::mutex lock;
  std::vector<SOpen> studies;
};

class SeriesCineStandin : public ::testing::Test {
 protected:
  // Prepares process-wide state that the windows and the reply depend on: the headless screen,
  // COM, an empty frame cache, the slice graphics, the cine commands and the reply services. They
  // are in place before a test opens its study or creates a view.
  void SetUp() override {
    serieswintest::HeadlessScreen();
    CoInitialize(nullptr);
    GetFrameCache().Clear();
    InstallSliceImageGraphics();
    SetViewCommandRegistrar(&RegisterCineCommands);
    SetStartupReplyServices(&services);
  }
  // Takes things down from the top: playing cines end before their window is destroyed, and the
  // queue is drained while the services are still installed. The hooks go after that, when no view
  // is left to use them.
  void TearDown() override {
    EndAllCardioCine();
    StopAllCines();
    if (main && ui::IsWindow(main->m_hWnd)) main->DestroyWindow();
    ui::testkit::PumpPending();
    SetStartupReplyServices(nullptr);
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
    // Waits up to ten seconds for the precache threads before the cache is emptied, so the
    // clearing does not run beside them.
    WaitForCardioPrecacheThreads(10000);
    GetFrameCache().Clear();
    CoUninitialize();
  }

  // The sample CT's first series, every slice loaded; null when the road is blocked.
  CEnvelopeViewSeries* OpenSampleCt() {
    // No port means that the helper never reported ready, and why is still empty then. From here
    // on why is set ahead of each step, so an early return leaves the reason for the step that
    // failed.
    if (standin.Value(L"port").empty()) return nullptr;
    STransportSettings transport;
    // The certificate the helper wrote is used as the authority for the HTTPS connection, in place
    // of one known to the system.
    transport.caFile = plat::WideToUtf8(standin.Value(L"cert"));
    SetTransportSettings(transport);
    InstallLibCurlCacheCreator();
    SServerZavazuInfo location;
    location.transportKind = TRANSPORT_HTTPS;
    location.server = L"127.0.0.1:" + standin.Value(L"port");
    // The session the helper logged in with (a reply to a known session carries none).
    location.sessionQuery = L"?exid=" + standin.Value(L"session") + L"&";
    // Both servlet paths get the session appended, so image and resource requests made later
    // belong to the same login.
    location.imageServlet += location.sessionQuery;
    location.resourceServlet += location.sessionQuery;
    // Set before the template refresh below, which has to find the server and session in place.
    CResStore::SetLoadCtrl(location);
    // The images' annotation templates come from the stand-in's list (none are stored here).
    CAnnotationTemplateManager::Refresh();
    // Copies the location with its server and session and changes just what is asked for, the
    // start-up reply of one study.
    SServerZavazuInfo request = location;
    request.requestType = REQUEST_STUDY_FILE;
    request.requestName = L"viewerstartup";
    request.objectName = L"viewerstartup?exid=" + standin.Value(L"session") + L"&CompareMode=0&study=CTPHANTOM";
    std::unique_ptr<IStartupRequestListener> listener = CreateStartupRequestListener(true, false);
    listener->SetStudyArgument(L"CTPHANTOM");
    listener->SetStudyKey(L"CTPHANTOM");
    // Passes the stream on to the listener. It is declared after the listener and so goes away
    // before it.
    IFileCache::SAsyncZippedRequestListener zipped(listener->AsRequestListener());
    LibCurlCache cache(request, 0);
    why = "the start-up reply failed";
    if (!cache.RequestStream(nullptr, 0, &zipped)) return nullptr;
    // A completed request is not enough: the event marks that the listener has worked through the
    // reply and the study can be read.
    if (listener->ReplyFinishedEvent().Wait(60000) != WAIT_OBJECT_0) return nullptr;
    CStudyEnvelope* study = listener->GetStudy();
    why = "no study opened";
    if (!study || services.studies.empty()) return nullptr;
    why = "no series";
    CSequence* first = nullptr;
    // Skips missing and empty series, so the series used has at least one slice and ImageAt(0)
    // below exists.
    for (int i = 0; i < study->GetSeriesCount() && !first; ++i)
      if (study->GetSeries(i) && study->GetSeries(i)->GetCount() > 0) first = study->GetSeries(i);
    // A single study is requested, so the first record is the right one. Its view supplies the
    // series object that the windows work with.
    CEnvelopeViewSeries* series = first ? services.studies.front().view->SeriesOf(first) : nullptr;
    if (!series) return nullptr;
    // Starts every slice first and then waits for them together, for at most a minute.
    for (int i = 0; i < series->GetImageCount(); ++i) series->ImageAt(i)->StartLoad();
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 60000; plat::Sleep(10)) {
      if (series->CountLoaded() == series->GetImageCount()) break;
      // An error on the first slice ends the wait early instead of using up the full minute.
      if (!series->ImageAt(0)->GetErrorText().empty()) break;
    }
    // Built after the wait whatever the outcome, in the form "3 of 40 loaded; " followed by the
    // first slice's error text.
    why = std::to_string(series->CountLoaded()) + " of " + std::to_string(series->GetImageCount()) +
          " loaded; " + plat::WideToUtf8(series->ImageAt(0)->GetErrorText());
    return series->CountLoaded() == series->GetImageCount() ? series : nullptr;
  }
  // Creates the main frame, a document and a child frame holding the series view. The document
  // knows its series before the view is created, and has it attached before the first update and
  // the tiling. One tile means that the page number is also the index of the slice shown.
  CSeriesView* OpenWindow(CEnvelopeViewSeries* series) {
    // Kept in the fixture so that TearDown can destroy the window; the check there covers a frame
    // whose creation failed.
    main = new ui::MdiFrameWnd;
    if (!main->Create(nullptr, L"Vardex", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, ui::Rect{0, 0, 1200, 1000}))
      return nullptr;
    auto* doc = new CSeriesDoc;
    doc->PrepareSequence(series);
    ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CSeriesView);
    auto* frame = new CChildFrame;
    frame->SetOwnerFrame(main);
    if (!frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW, ui::Rect{0, 0, 640, 680}, main,
                       &context))
      return nullptr;
    doc->AttachSequence(series);
    frame->InitialUpdateFrame(doc, win::TRUE);
    doc->SetTiling(1, 1);
    ui::testkit::PumpPending();
    // Null when the active view is of another class, which the tests check before using it.
    return dynamic_cast<CSeriesView*>(frame->GetActiveView());
  }
  // Serves messages until the condition holds or 20 s are up.
  template <class Condition>
  bool PumpUntil(Condition condition) {
    // Messages have to be served here, since the windows belong to this thread and would otherwise
    // neither page nor paint while it waits. The short sleep keeps the loop from spinning.
    for (const std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 20000;) {
      ui::testkit::PumpPending();
      if (condition()) return true;
      plat::Sleep(2);
    }
    // Tests once more after the limit, so a condition that came true during the last sleep still
    // counts.
    return condition();
  }

  // Declared before the services and so destroyed after them: the studies stop loading while the
  // server they load from is still running.
  Standin standin;
  EnvelopeServices services;
  std::string why;
  // Set by OpenWindow and null until then, which TearDown allows for when a test ended before a
  // window was made.
  ui::MdiFrameWnd* main = nullptr;
};

TEST_F(SeriesCineStandin, TheSampleCtPlaysAsACineACardioCineAndAMovieInItsSeriesWindow) {
  CEnvelopeViewSeries* series = OpenSampleCt();
  ASSERT_NE(series, nullptr) << "the sample CT did not open and load from the stand-in: " << why;
  // The checks below wait for 20 different slices, so a shorter series could never satisfy them.
  ASSERT_GT(series->GetImageCount(), 20);
  CSeriesView* view = OpenWindow(series);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  auto* cine = dynamic_cast<CViewCineCmd*>(view->FindCommand(CZor2View::kCmdCine));
  ASSERT_NE(cine, nullptr);
  ASSERT_TRUE(cine->CanRun());

  // The view's cine: 30 frames a second through the whole series; each tile shows the slice
  // of its page, painted from its pixels.
  cine->SetRate(30);
  view->SendMessage(win::WM_COMMAND, CZor2View::kCmdCine, 0);
  ASSERT_TRUE(view->IsCinePlaying());
  // A set, so a slice shown twice counts once and the playback has to move on through the series.
  std::set<int> pages;
  const std::uint32_t start = plat::TickCount();
  ASSERT_TRUE(PumpUntil([&] {
    pages.insert(doc->GetPage());
    return static_cast<int>(pages.size()) >= 20;
  })) << pages.size() << " slices shown";
  const std::uint32_t elapsed = plat::TickCount() - start;
  // Twenty slices have 19 intervals between them, at 30 a second about 633 ms. The limit is half
  // of that, 316 ms, which leaves room for uneven timing but fails a cine that pages without
  // pausing.
  EXPECT_GT(elapsed, 19u * 1000 / 30 / 2) << "paced, not as fast as the view can page";
  auto* shown = dynamic_cast<CEnvelopeViewImage*>(doc->GetImageInTile(0));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown, series->ImageAt(doc->GetPage()));
  ui::RedrawWindow(view->m_hWnd, nullptr, nullptr, win::RDW_INVALIDATE | win::RDW_UPDATENOW);
  EXPECT_TRUE(PumpUntil([&] {
    // Fetched again on each try, because the cine is still playing and the tile may hold another
    // slice by now.
    auto* image = dynamic_cast<CEnvelopeViewImage*>(doc->GetImageInTile(0));
    return image && image->IsDisplayed();
  }));
  // The exit command goes through the view as a command message, just as the start did, and must
  // leave no active cine behind.
  view->SendMessage(win::WM_COMMAND, CCineCmd::kCmdExit, 0);
  EXPECT_FALSE(view->IsCineActive());
  EXPECT_EQ(GetActiveCineCount(), 0);

  // The cardio cine of the global Play/Pause: the worker shows frame after frame.
  ASSERT_TRUE(RunGlobalCineCommand(65233));
  ASSERT_TRUE(view->IsCardioCinePlaying());
  // The painted count runs on from earlier, so progress is measured as a difference from here.
  const int painted = view->GetCineFramesPainted();
  pages.clear();
  ASSERT_TRUE(PumpUntil([&] {
    pages.insert(doc->GetPage());
    // Both conditions are needed: the document may change its page without the new frame having
    // been painted.
    return static_cast<int>(pages.size()) >= 20 && view->GetCineFramesPainted() - painted >= 20;
  })) << pages.size() << " slices shown, " << view->GetCineFramesPainted() - painted << " painted";
  // The same command number that started the playback now stops it.
  ASSERT_TRUE(RunGlobalCineCommand(65233));
  EXPECT_FALSE(IsGlobalCardioCinePlaying());
  // Stopped is not the same as ended: the cardio cine still exists after the pause, and this call
  // reports the one that it closed.
  EXPECT_EQ(EndAllCardioCine(), 1);

  // The cardiology movie: the slices' display bitmaps play through the movie graph in a
  // movie window over the view.
  auto* movie = dynamic_cast<CCardioCmd*>(view->FindCommand(CZor2View::kCmdCardio));
  ASSERT_NE(movie, nullptr);
  // The movie command goes through its states in order: activated, shown, played, then stopped and
  // deactivated. A movie control is expected once it plays.
  movie->Activate();
  ASSERT_TRUE(movie->IsActive());
  movie->Show();
  movie->PlayMovie(true);
  ASSERT_TRUE(movie->IsMoviePlaying(true));
  ASSERT_NE(movie->GetMovieCtrl(), nullptr);
  // Past frame 5 the movie is really advancing and not just showing its first picture.
  EXPECT_TRUE(PumpUntil([&] { return movie->GetMovieCtrl()->GetCurrentFrame() > 5; }));
  EXPECT_EQ(movie->GetFrameCount(), series->GetImageCount());
  movie->StopMovie();
  EXPECT_TRUE(movie->IsStopped(true));
  movie->Deactivate();
}

// dcm2pnm's rendering of a sample CT file in its first window, mirrored and turned by python3:
// "h" across, "v" top to bottom, "t" a quarter turn clockwise, in that order.
struct SGrey {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  // Row by row from the top, one byte per pixel, with no bounds check. The row is widened before
  // the multiplication, so a large picture does not overflow int.
  int At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Makes the expected picture outside the viewer: one tool renders the file and a short script
// turns the result. A failed step gives an SGrey of width 0, which the test rejects before
// comparing.
SGrey Reference(const fs::path& dir, int instance, const std::string& turns) {
  char name[32];
  // Instance 7 gives IM0007.DCM.
  std::snprintf(name, sizeof name, "IM%04d.DCM", instance);
  const fs::path plain = dir / "reference.pgm", turned = dir / ("reference_" + turns + ".pgm");
  const std::string file = (fs::path(ZOR_SAMPLES_DIR) / "CTPHANTOM" / "S1" / name).string();
  if (std::system(("dcm2pnm +Wi 1 '" + file + "' '" + plain.string() + "' >/dev/null 2>&1").c_str()) != 0)
    return {};
  // The rows are byte strings of one byte per pixel. "h" reverses each row and "v" the order of
  // the rows. "t" reverses the order and then swaps rows with columns: the rows 1 2 and 3 4 become
  // 3 1 and 4 2, a clockwise quarter turn. The operations run from left to right, which matters
  // once a turn is among them.
  const char* script =
      "import re, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "m = re.match(rb'P5\\s+(?:#[^\\n]*\\n\\s*)*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s', d)\n"
      "w, h = int(m.group(1)), int(m.group(2))\n"
      "rows = [d[m.end() + y * w:m.end() + (y + 1) * w] for y in range(h)]\n"
      "for op in sys.argv[3]:\n"
      "    if op == 'h': rows = [r[::-1] for r in rows]\n"
      "    if op == 'v': rows = rows[::-1]\n"
      "    if op == 't': rows = [bytes(c) for c in zip(*rows[::-1])]\n"
      "open(sys.argv[2], 'wb').write(b'P5\\n%d %d\\n255\\n' % (len(rows[0]), len(rows)) + b''.join(rows))\n";
  // The temporary stream closes at the end of this statement, so the script is completely written
  // before python3 starts.
  std::ofstream(dir / "turn.py") << script;
  if (std::system(("python3 '" + (dir / "turn.py").string() + "' '" + plain.string() + "' '" +
                   turned.string() + "' '" + turns + "'").c_str()) != 0)
    return {};
  std::ifstream in(turned, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  SGrey out;
  in >> magic >> out.width >> out.height >> maxValue;
  // Takes exactly the one whitespace byte after the maximum value. Skipping more could swallow
  // pixels whose values happen to look like blanks.
  in.get();
  if (magic != "P5" || out.width <= 0 || out.height <= 0) return {};
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size()));
  // A file with too few pixels sets the stream's fail state and gives an empty picture instead of
  // a partly filled one.
  return in ? out : SGrey{};
}

// The first viewport's image pane in the view's client.
ui::Rect PaneRect(CZor2View* view) {
  // Any missing link between page, viewport and pane gives an empty rectangle, which then matches
  // no reference.
  CViewPagePane* page = view->GetPagePane();
  CImageViewport* viewport = page ? page->GetViewport(0) : nullptr;
  CImagePane* pane = viewport ? viewport->GetImagePane() : nullptr;
  if (!pane) return {};
  ui::Rect r = pane->GetRect();
  // Each rectangle is relative to its parent, so the offsets are summed up to the root. A pane at
  // 4,4 inside a parent at 10,20 ends at 14,24 with its size unchanged.
  for (CGraphic* g = pane->GetParent(); g; g = g->GetParent()) {
    const ui::Rect p = g->GetRect();
    r.left += p.left, r.right += p.left, r.top += p.top, r.bottom += p.top;
  }
  return r;
}

// The pane at zoom 1 against the reference: the pixels more than one grey level off (or not
// grey) and the number compared; -1 where the sizes differ.
struct SCompare {
  // Starts at -1 so that a comparison that never took place cannot pass for one without
  // differences.
  int off = -1, compared = 0;
};
SCompare Compare(CZor2View* view, const SGrey& reference) {
  SCompare c;
  const ui::Rect r = PaneRect(view);
  // Pixels are paired one to one, so both sizes have to agree. After a quarter turn the reference
  // has width and height exchanged, and the pane must have followed.
  if (reference.width == 0 || r.Width() != reference.width || r.Height() != reference.height) return c;
  c.off = 0;
  for (int y = 0; y < r.Height(); ++y)
    for (int x = 0; x < r.Width(); ++x) {
      const std::uint32_t got = ui::testkit::WindowPixel(view->m_hWnd, {r.left + x, r.top + y});
      const int red = got >> 16 & 0xFF, green = got >> 8 & 0xFF, blue = got & 0xFF;
      // Adds 1 for a pixel that is coloured or further than one level away: a reference of 128
      // accepts a grey of 127, 128 or 129.
      c.off += !(red == green && green == blue && std::abs(green - reference.At(x, y)) <= 1);
      ++c.compared;
    }
  return c;
}

// Turns the model slice step by step and after each step compares the pane with a picture made
// from the file on its own, so an error in the order or direction of the operations shows as
// differing pixels.
TEST_F(SeriesCineStandin, FlipsAndQuarterTurnsOfTheSliceTurnThePictureInItsSeriesWindow) {
  CEnvelopeViewSeries* series = OpenSampleCt();
  ASSERT_NE(series, nullptr) << "the sample CT did not open and load from the stand-in: " << why;
  CSeriesView* view = OpenWindow(series);
  ASSERT_NE(view, nullptr);
  auto* image = dynamic_cast<CEnvelopeViewImage*>(view->GetZor2Doc()->GetImageInTile(0));
  ASSERT_NE(image, nullptr);
  CSlice* slice = image->GetModelSlice();
  ASSERT_NE(slice, nullptr);
  view->GetZor2Doc()->ApplyZoomRequest(1, 1);  // zoom x1
  // The slice changes beneath the view, so the document is refreshed and the window redrawn at
  // once. Without that the pixels read next could belong to the previous step.
  const auto show = [&] {
    view->GetZor2Doc()->RefreshViews();
    ui::RedrawWindow(view->m_hWnd, nullptr, nullptr, win::RDW_INVALIDATE | win::RDW_UPDATENOW);
    ui::testkit::PumpPending();
  };
  // Picks the sample file for the reference, and can be read once because the page stays the same
  // through all the steps.
  const int instance = image->GetImageNumber();
  struct Step {
    const char* name;
    void (CSlice::*change)();
    // The whole turn from the file's picture, not the step alone, since the changes add up on the
    // slice. After "hv" another mirroring cancels the "h" and leaves "v"; a flip after one quarter
    // turn gives "tv"; four quarter turns lead back to the empty text.
    const char* turns;  // of the file's picture
  };
  const Step steps[] = {
      {"as loaded", nullptr, ""},
      {"mirrored", &CSlice::FlipHorizontally, "h"},
      {"and flipped", &CSlice::FlipVertically, "hv"},
      {"mirrored back", &CSlice::FlipHorizontally, "v"},
      {"flipped back", &CSlice::FlipVertically, ""},
      {"a quarter turn", &CSlice::TurnQuarter, "t"},
      {"turned and flipped", &CSlice::FlipVertically, "tv"},
      {"flipped back", &CSlice::FlipVertically, "t"},
      {"a half turn", &CSlice::TurnQuarter, "tt"},
      {"three quarters", &CSlice::TurnQuarter, "ttt"},
      {"around", &CSlice::TurnQuarter, ""},
  };
  for (const Step& step : steps) {
    // The first entry has no change and checks the picture as loaded, so a fault in rendering is
    // not mistaken for one in turning.
    if (step.change) (slice->*step.change)();
    show();
    const SGrey reference = Reference(standin.dir, instance, step.turns);
    ASSERT_GT(reference.width, 0) << step.name;
    const SCompare c = Compare(view, reference);
    const ui::Rect r = PaneRect(view);
    // The message adds the slice's own orientation text and the pane's place and size, which tells
    // a wrong orientation from a wrong layout.
    EXPECT_EQ(c.off, 0) << step.name << " (" << plat::WideToUtf8(slice->GetPixelOrientation().GetText())
                        << "): " << c.compared << " compared, pane " << r.left << "," << r.top << " "
                        << r.Width() << "x" << r.Height();
  }
}

}  // namespace
