// The start-up reply of the sample CT from the stand-in over HTTPS through the libcurl transport
// and the zipped wrapper; the same bytes from a python3 server on loopback in pieces of 1, 7, 128
// and 4096 bytes with stalls, compressed, and cut; a shut-down in the middle of a stall.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "viewer/foundation/control_file.h"
#include "viewer/series/tests/reply_fixture.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

using namespace seriestest;

// Binary mode keeps line ends as they are, so offsets found in the text match the bytes served. A
// file that can't be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A helper process that writes WORKDIR/ready.ini and ends when WORKDIR/stop appears.
struct Helper {
  Helper(const char* script, std::vector<std::wstring> args, const char* tag) {
    // The process id in the name keeps test processes running side by side out of each other's
    // directories; the tag does the same for helpers within one process.
    dir = plat::TempDir() / ("zor_series_" + std::string(tag) + "_" + std::to_string(plat::ProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {(fs::path(ZOR_TEST_DATA) / script).wstring()};
    // The caller can't know the directory before the constructor has made it, so it passes @DIR as
    // a placeholder that is swapped here.
    for (auto& a : args) start.args.push_back(a == L"@DIR" ? dir.wstring() : a);
    if (process.Start(start) == ERROR_SUCCESS) {
      // Looks for the ready file about every 20 ms for up to 120 seconds. The unsigned difference
      // stays right when the tick counter wraps. The loop ends without an error on a time-out,
      // which is why tests check the port before they go on.
      for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 120000; plat::Sleep(20))
        if (fs::exists(dir / "ready.ini")) break;
    }
    ready.LoadControlFile((dir / "ready.ini").wstring(), false, true);
  }
  // The stop file asks the script to end by itself; after 20 seconds it is terminated. The
  // directory goes last because the script has to find the stop file in it, and the error code
  // keeps a failed removal from throwing out of the destructor.
  ~Helper() {
    std::ofstream((dir / "stop").string()).put('\n');
    if (process.IsStarted() && process.Wait(20000) != WAIT_OBJECT_0) process.Terminate(1);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::wstring Value(const wchar_t* key) {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetData(key, L"") : L"";
  }
  // A missing section gives an empty string, which converts to 0, so a port of 0 means the helper
  // never reported one.
  int Int(const wchar_t* key) { return static_cast<int>(std::wcstol(Value(key).c_str(), nullptr, 10)); }

  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;
};

class StandinReply : public ::testing::Test {
 protected:
  void SetUp() override { SetStartupReplyServices(&services); }
  void TearDown() override { SetStartupReplyServices(nullptr); }

  // Runs one request through the whole chain: the cache feeds the zipped wrapper, which feeds the
  // listener, which writes to log. Log and studies are emptied first, so that the lines of two
  // runs can be compared.
  std::vector<std::string> Streamed(const SServerZavazuInfo& location, bool* ok) {
    log.Clear();
    services.studies.clear();
    RecordingListener l(log, false);
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
    IFileCache::SAsyncZippedRequestListener zipped(&l);
    LibCurlCache cache(location, 0);
    *ok = cache.RequestStream(nullptr, 0, &zipped);
    return log.Lines();
  }
  std::vector<std::string> Fed(const std::string& bytes, std::size_t piece) {
    log.Clear();
    services.studies.clear();
    RecordingListener l(log, false);
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
    EXPECT_TRUE(Feed(l, bytes, piece));
    // No transport is involved here, so the end of the reply has to be announced by hand.
    l.OnComplete();
    return log.Lines();
  }

  // The paced server's reply with the query given.
  static SServerZavazuInfo Paced(Helper& server, const std::wstring& query) {
    SServerZavazuInfo location;
    location.transportKind = TRANSPORT_HTTP;
    location.requestType = REQUEST_STUDY_FILE;
    location.requestName = L"viewerstartup";
    location.server = L"127.0.0.1:" + std::to_wstring(server.Int(L"port"));
    location.objectName = L"viewerstartup?study=CTPHANTOM&" + query;
    return location;
  }
  std::vector<std::string> StreamedZipped(const SServerZavazuInfo& location, bool* ok) {
    log.Clear();
    services.studies.clear();
    RecordingListener l(log, false);
    l.SetStudyArgument(L"CTPHANTOM");
    l.SetStudyKey(L"CTPHANTOM");
    IFileCache::SAsyncZippedRequestListener zipped(&l);
    // Has to be set before the request starts, since the wrapper must know from the first byte
    // that it has to inflate.
    zipped.compressed = true;
    LibCurlCache cache(location, 0);
    *ok = cache.RequestStream(nullptr, 0, &zipped);
    return log.Lines();
  }

  Log log;
  // Built from log, so log has to stay declared before it.
  RecordingServices services{log};
};

TEST_F(StandinReply, TheSampleCtDispatchesAlikeOverHttpsInPiecesWithStallsAndCompressed) {
  Helper standin("standin_reply.py",
                 {fs::path(PACS_STANDIN_PROGRAM).wstring(), fs::path(ZOR_SAMPLES_DIR).wstring(), L"@DIR", L"CTPHANTOM"},
                 "standin");
  ASSERT_NE(standin.Int(L"port"), 0) << "the stand-in did not start";
  STransportSettings settings;
  settings.caFile = plat::WideToUtf8(standin.Value(L"cert"));
  SetTransportSettings(settings);
  SServerZavazuInfo location;
  location.transportKind = TRANSPORT_HTTPS;
  location.requestType = REQUEST_STUDY_FILE;
  location.requestName = L"viewerstartup";
  location.server = L"127.0.0.1:" + std::to_wstring(standin.Int(L"port"));
  location.objectName = L"viewerstartup?exid=" + standin.Value(L"session") + L"&CompareMode=0&study=CTPHANTOM";

  bool ok = false;
  const std::vector<std::string> streamed = Streamed(location, &ok);
  ASSERT_TRUE(ok);
  const std::string bytes = Slurp(standin.dir / "reply.txt");
  ASSERT_FALSE(bytes.empty());
  // The HTTPS run is the reference: the saved bytes, fed directly without transport or wrapper,
  // must give the same lines in the same order.
  EXPECT_EQ(Fed(bytes, 1 << 20), streamed);
  for (std::size_t piece : {1u, 7u, 128u, 4096u}) EXPECT_EQ(Fed(bytes, piece), streamed) << piece;

  // What the plain reading of the grammar found.
  EXPECT_EQ(log.Count("image CTPHANTOM IMAGE#"), static_cast<std::size_t>(standin.Int(L"images")));
  // Without this, a reply with no images would satisfy the comparison above as 0 against 0.
  EXPECT_GT(standin.Int(L"images"), 0);
  EXPECT_EQ(log.Count("overlay CTPHANTOM"), static_cast<std::size_t>(standin.Int(L"overlays")));
  EXPECT_EQ(log.Count("open CTPHANTOM"), 1u);
  // A line that is absent gets the index one past the end, so the essentials check below also
  // fails when the event is missing.
  const auto at = [&](const std::string& line) { return std::find(streamed.begin(), streamed.end(), line) - streamed.begin(); };
  const auto firstImage = std::find_if(streamed.begin(), streamed.end(),
                                       [](const std::string& s) { return s.rfind("image ", 0) == 0; });
  EXPECT_LT(at("event essentials-ready"), firstImage - streamed.begin());
  EXPECT_EQ(streamed.back(), "event reply-finished");

  // The same bytes from a server that sends them in small pieces with stalls.
  Helper paced("paced_server.py", {(standin.dir / "reply.txt").wstring(), L"@DIR"}, "paced_pieces");
  ASSERT_NE(paced.Int(L"port"), 0);
  struct Case {
    const wchar_t* query;
    bool zipped;
  };
  const Case cases[] = {
      {L"piece=1&every=4096&stall=2", false}, {L"piece=7&every=512&stall=2", false},
      {L"piece=128&every=16&stall=2", false}, {L"piece=4096&every=1&stall=5", false},
      {L"zip=1&piece=128&every=8&stall=2", true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected result, so the check proves that the request set it;
    // cutOk below does the same the other way round.
    bool pacedOk = false;
    const SServerZavazuInfo where = Paced(paced, c.query);
    EXPECT_EQ(c.zipped ? StreamedZipped(where, &pacedOk) : Streamed(where, &pacedOk), streamed) << N(c.query);
    EXPECT_TRUE(pacedOk) << N(c.query);
  }

  // Cut inside an image section: the error comes first, every event is signalled, and the
  // section under way is not handed on.
  const std::size_t cut = bytes.find("[IMAGE#1#3]") + 40;
  bool cutOk = true;
  const std::vector<std::string> wasCut = Streamed(Paced(paced, L"piece=512&cut=" + std::to_wstring(cut)), &cutOk);
  EXPECT_FALSE(cutOk);
  EXPECT_EQ(log.Count("image CTPHANTOM IMAGE#"), 2u);
  EXPECT_EQ(log.Count("event reply-finished"), 1u);
  EXPECT_EQ(wasCut.back(), "event reply-finished");
}

TEST_F(StandinReply, ShutDownInAStallStopsWithinAPieceThroughTheCompressedWrapper) {
  const fs::path replyFile = plat::TempDir() / ("zor_series_reply_" + std::to_string(plat::ProcessId()) + ".txt");
  ReplyOptions o;
  // 4 series of 200 images make 800 image sections, enough for the transfer to be still running
  // when the shut-down comes.
  o.series = 4;
  o.imagesPerSeries = 200;
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(replyFile, std::ios::binary) << BuildReply(o);
  }
  constexpr int kPiece = 512;
  Helper server("paced_server.py", {replyFile.wstring(), L"@DIR"}, "paced");
  ASSERT_NE(server.Int(L"port"), 0);
  const SServerZavazuInfo location = Paced(server, L"zip=1&piece=" + std::to_wstring(kPiece) + L"&stall=150");

  RecordingListener l(log, false);
  l.SetStudyArgument(L"CTPHANTOM");
  l.SetStudyKey(L"CTPHANTOM");
  IFileCache::SAsyncZippedRequestListener zipped(&l);
  zipped.compressed = true;
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> returnedAt{0};
  bool ok = false;
  // The request blocks its thread, so it runs beside the test, which has to set the shut-down flag
  // meanwhile. The tick is taken right after the return, so the join doesn't count towards the
  // measured time.
  std::thread request([&] {
    LibCurlCache cache(location, 0);
    ok = cache.RequestStream(nullptr, 0, &zipped);
    returnedAt = plat::TickCount();
    done = true;
  });
  // Wait for a few pieces, then shut down in the middle of a stall.
  for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 20000 && l.GetBytesReceived() < 4 * kPiece;)
    plat::Sleep(5);
  ASSERT_GE(l.GetBytesReceived(), 4u * kPiece);
  plat::Sleep(40);
  services.shuttingDown = true;
  const std::uint32_t shutAt = plat::TickCount();
  const std::uint64_t bytesAtShutDown = l.GetBytesReceived();
  // After the join the plain bool ok can be read without a lock or an atomic.
  request.join();
  services.shuttingDown = false;
  EXPECT_TRUE(done);
  EXPECT_TRUE(ok) << "the listener's own stop is no transport failure";
  EXPECT_LT(returnedAt - shutAt, 2000u) << "the transfer ended at the next piece, not after the whole reply";
  EXPECT_LT(server.Int(L"size"), 100000) << "sanity";
  // The server writes its count in its own time, possibly after the client has returned, so the
  // test polls for up to 5 seconds.
  for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 5000 && !fs::exists(server.dir / "sent.txt");)
    plat::Sleep(20);
  const int sent = std::atoi(Slurp(server.dir / "sent.txt").c_str());
  EXPECT_LT(sent, server.Int(L"size")) << "the server saw the client go";
  EXPECT_LE(l.GetBytesReceived() - bytesAtShutDown, 256u) << "the listener takes at most the piece under way";
  EXPECT_EQ(l.ReplyFinishedEvent().Wait(0), WAIT_OBJECT_0) << "the end still signals every event";
  fs::remove(replyFile);
}

}  // namespace
