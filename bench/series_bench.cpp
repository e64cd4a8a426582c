// The start-up reply listener. A recorded reply of 5,000 image sections (about 6 MB) fed in
// 128-byte blocks through the zipped wrapper into the listener with a study that counts its
// sections, beside a plain loop that splits the same bytes into wide lines (the ratio is the
// listener's cost over bare line splitting). Then the sample CT from the stand-in over HTTPS:
// first byte to the study essentials and to the end of the reply at the listener, beside the
// curl program fetching the same reply.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "tessal/base/trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study_envelope.h"
#include "viewer/series/startup_listener.h"
#include "viewer/series/startup_services.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reports no series and keeps only the placeholders it is given, so little of the measured time is
// spent in the study itself.
class Study final : public CStudyEnvelope {
 public:
  std::wstring GetStudyId() const override { return L"bench"; }
  int GetSeriesCount() const override { return 0; }
  CSequence* GetSeries(int) const override { return nullptr; }
  const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const override { return placeholders; }
  void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& p) override { placeholders = p; }
  std::vector<CSeriesPlaceholder> placeholders;
};

// Opens the one study and counts its sections; notes when the essentials and the end came.
class Counting final : public IStartupReplyServices {
 public:
  // Returns the member study whatever the arguments are, so the pointer is valid only as long as
  // this object. The time noted here is the moment the listener asks for the study.
  CStudyEnvelope* OpenStudy(const std::wstring&, const SServerZavazuInfo&, bool) override {
    essentials = Clock::now();
    return &study;
  }
  CStudyEnvelope* FindStudy(const std::wstring&, bool) override { return &study; }
  void AddImageSection(CStudyEnvelope*, CControlSection&, bool) override { ++sections; }
  void SetReplyComplete(CStudyEnvelope*) override { finished = Clock::now(); }
  void ShowMessage(const std::wstring&) override {}
  void StartLoadDefaultDoneButton() override {}
  Study study;
  long sections = 0;
  // Both stay at the clock's epoch until their callbacks run, so a difference is meaningful only
  // after a complete reply.
  Clock::time_point essentials, finished;
};

// The entries of an image section as the stand-in writes them, about 1.2 kB with its id and file.
const std::string kImageEntries =
    "Sop Class=1.2.840.10008.5.1.4.1.1.2\r\nPhotometric Interpretation=MONOCHROME2\r\nRows=512\r\n"
    "Columns=512\r\nSamples Per Pixel=1\r\nBits Allocated=16\r\nBits Stored=12\r\nHigh Bit=11\r\n"
    "Pixel Representation=0\r\nRescale Intercept=-1024\r\nRescale Slope=1\r\nRescale Type=HU\r\n"
    "Window Center=40\\400\r\nWindow Width=400\\2000\r\nImage Type=ORIGINAL\\PRIMARY\\AXIAL\r\n"
    "Pixel Spacing=0.48828125\\0.48828125\r\nImage Orientation (Patient)=1\\0\\0\\0\\1\\0\r\n"
    "Slice Thickness=2.5\r\nImage Date=01/02/2024\r\nImage Time=01/02/2024 10:11:12\r\n"
    "Modality=CT\r\nBASE_META_INFO_COMPLETE=1\r\nStudy ID Number=BENCH\r\nImage ID Number=1\r\n"
    "Acquisition Number=1\r\nKVP=120\r\nX-Ray Tube Current=250\r\nExposure Time=1000\r\n"
    "Convolution Kernel=STANDARD\r\nGantry/Detector Tilt=0\r\nTable Height=150.5\r\n"
    "Reconstruction Diameter=250\r\nPatient Position=HFS\r\nFrame Of Reference UID=1.2.826.0.1.3680043.2.1125.9\r\n"
    "Position Reference Indicator=SN\r\nManufacturer=Zor Sample Scanner\r\nStation Name=CT01\r\n"
    "Software Versions=1.0\r\nSpecific Character Set=ISO_IR 100\r\nLossy Image Compression=00\r\n";

// Builds the session block, then a study whose essentials announce ten series, then 500 image
// sections for each of them. The essentials close before the first image section, which is what
// lets a listener open the study early.
std::string RecordedReply() {
  std::string r = "<sessionInfo>\r\n[Account]\r\nAccountName=bench\r\n</sessionInfo>\r\n";
  r += "<study>\r\n<essentials>\r\n[STUDY_DATA]\r\nStudy Name=BENCH\r\n[General]\r\nNumber Of Series=10\r\n";
  for (int s = 1; s <= 10; ++s) r += "<series>\r\n[SERIES#" + std::to_string(s) + "]\r\nSeries Number=1\r\n</series>\r\n";
  r += "</essentials>\r\n";
  for (int s = 1; s <= 10; ++s) {
    for (int i = 1; i <= 500; ++i) {
      r += "[IMAGE#" + std::to_string(s) + "#" + std::to_string(i) + "]\r\n";
      r += "Image ID=1.2.826.0.1.3680043.2.1125." + std::to_string(s) + "." + std::to_string(i) + "\r\n";
      r += "Image File=BENCH/series" + std::to_string(s) + "/image" + std::to_string(i) + ".dcm\r\n";
      r += kImageEntries;
      // std::to_string writes six decimals, so image 4 gets 10.000000 both as its slice location
      // and as the last part of its position.
      r += "Slice Location=" + std::to_string(i * 2.5) + "\r\nImage Position Patient=-125.0\\-125.0\\" +
           std::to_string(i * 2.5) + "\r\nInstance Number=" + std::to_string(i) + "\r\n";
    }
  }
  r += "</study>\r\n";
  return r;
}

// Built once on the first call, so the listener and the plain loop read the same bytes and
// building them can stay outside the timed loops.
const std::string& Reply() {
  static const std::string reply = RecordedReply();
  return reply;
}

void BM_ListenerThroughZippedWrapper(benchmark::State& state) {
  DebugQuiet(true);
  const std::string& reply = Reply();
  long sections = 0;
  for (auto _ : state) {
    Counting services;
    // Installed before the listener exists and cleared after the inner scope has destroyed it, so
    // the listener has the services for its whole life and no pointer to the local object is left
    // behind.
    SetStartupReplyServices(&services);
    {
      CStartupRequestListener listener(false, false);
      listener.SetStudyArgument(L"BENCH");
      listener.SetStudyKey(L"BENCH");
      // Declared after the listener it points to, so it is destroyed first.
      IFileCache::SAsyncZippedRequestListener zipped(&listener);
      for (std::size_t at = 0; at < reply.size(); at += 128) {
        // The last block is shorter when the size is no multiple of 128; a reply of 300 bytes
        // would arrive as 128, 128 and 44.
        const std::size_t n = std::min<std::size_t>(128, reply.size() - at);
        // The wrapper reads from its own buffer, so the bytes must be there before OnData gets
        // their count. The buffer has to hold at least 128 bytes.
        std::memcpy(zipped.buffer.data(), reply.data() + at, n);
        zipped.OnData(static_cast<int>(n));
      }
      zipped.OnComplete();
    }
    SetStartupReplyServices(nullptr);
    // Holds the count of the last iteration only, since the services are new each time; 5,000
    // means that no section was lost.
    sections = services.sections;
  }
  state.counters["sections"] = static_cast<double>(sections);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ListenerThroughZippedWrapper)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes in 128-byte blocks split into wide lines, nothing else.
void BM_PlainWideLineSplit(benchmark::State& state) {
  const std::string& reply = Reply();
  std::size_t lines = 0;
  for (auto _ : state) {
    // Carries an unfinished line from one block to the next: with "Rows=5" at the end of a block
    // and "12" at the start of the next, the line is still "Rows=512".
    std::string pending;
    lines = 0;
    for (std::size_t at = 0; at < reply.size(); at += 128) {
      const std::size_t n = std::min<std::size_t>(128, reply.size() - at);
      const char* p = reply.data() + at;
      std::size_t start = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != '\r' && p[i] != '\n') continue;
        pending.append(p + start, i - start);
        start = i + 1;
        // Both CR and LF end a line, so the LF of a CRLF pair finds nothing pending and is not
        // counted as a line.
        if (pending.empty()) continue;
        // Converted only when the line is complete, so a block boundary can't cut a multi-byte
        // UTF-8 character in two.
        std::wstring line = plat::Utf8ToWide(pending);
        benchmark::DoNotOptimize(line.data());
        ++lines;
        pending.clear();
      }
      pending.append(p + start, n - start);
    }
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_PlainWideLineSplit)->Unit(benchmark::kMillisecond);

// ---- the sample CT from the stand-in

struct Standin {
  Standin() {
    // The process id keeps two runs at the same time out of each other's folder.
    dir = plat::TempDir() / ("zor_series_bench_" + std::to_string(plat::ProcessId()));
    // Clears what an earlier process with the same id may have left; an old ready.ini would end
    // the wait below too soon.
    fs::remove_all(dir);
    fs::create_directories(dir);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {fs::path(ZOR_STANDIN_SCRIPT).wstring(), fs::path(PACS_STANDIN_PROGRAM).wstring(),
                  fs::path(ZOR_SAMPLES_DIR).wstring(), dir.wstring(), L"CTPHANTOM"};
    // Looks for ready.ini every 20 ms for at most 120 seconds. The elapsed time is an unsigned
    // difference, so it stays right when the tick count wraps.
    if (process.Start(start) == ERROR_SUCCESS)
      for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 120000; plat::Sleep(20))
        if (fs::exists(dir / "ready.ini")) break;
    ready.LoadControlFile((dir / "ready.ini").wstring(), false, true);
    // Without this section the port stays 0, which the benchmarks take as a failed start.
    if (CBasicControlSection* s = ready.FindSection(L"ready")) {
      port = s->GetIntData(L"port");
      cert = s->GetData(L"cert", L"");
      session = s->GetData(L"session", L"");
    }
  }
  ~Standin() {
    // The temporary stream closes at the end of the statement, so the stop file is complete before
    // the wait begins.
    std::ofstream((dir / "stop").string()).put('\n');
    // Gives the process 20 seconds to end by itself before terminating it. The folder is removed
    // only afterwards, because the process was given it to work in.
    if (process.IsStarted() && process.Wait(20000) != WAIT_OBJECT_0) process.Terminate(1);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::wstring Object() const { return L"viewerstartup?exid=" + session + L"&CompareMode=0&study=CTPHANTOM"; }

  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;
  int port = 0;
  std::wstring cert, session;
};

// The first benchmark that needs the process starts it, outside the timed loop, and the second
// reuses it. It is stopped when the static is destroyed at program exit.
Standin& GetStandin() {
  static Standin standin;
  return standin;
}

// Notes the first byte the transport hands over.
struct FirstByte final : IFileCache::SAsyncRequestListener {
  // The transport fills this object's own buffer, which takes the inner listener's size; the
  // zipped wrapper in between has a separate one.
  explicit FirstByte(IFileCache::SAsyncRequestListener* inner) : SAsyncRequestListener(inner->bufferSize), zipped(inner) {}
  bool OnData(int count) override {
    if (!seen) {
      seen = true;
      first = Clock::now();
    }
    // The extra copy moves the block into the buffer the wrapper reads. It happens after the time
    // is noted, so its cost counts towards the measured intervals.
    std::memcpy(zipped.buffer.data(), buffer.data(), static_cast<std::size_t>(count));
    return zipped.OnData(count);
  }
  void OnComplete() override { zipped.OnComplete(); }
  void OnError(const std::wstring& text) override { zipped.OnError(text); }
  IFileCache::SAsyncZippedRequestListener zipped;
  bool seen = false;
  Clock::time_point first;
};

void BM_SampleCtFromTheStandin(benchmark::State& state) {
  DebugQuiet(true);
  Standin& standin = GetStandin();
  if (!standin.port) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  // The server's own certificate is named as the CA file, since the HTTPS connection has to verify
  // against it. The settings are in place before the first cache is created.
  STransportSettings settings;
  settings.caFile = plat::WideToUtf8(standin.cert);
  SetTransportSettings(settings);
  SServerZavazuInfo location;
  location.transportKind = TRANSPORT_HTTPS;
  location.requestType = REQUEST_STUDY_FILE;
  location.requestName = L"viewerstartup";
  location.server = L"127.0.0.1:" + std::to_wstring(standin.port);
  location.objectName = standin.Object();
  double essentialsMs = 0, finishMs = 0;
  for (auto _ : state) {
    Counting services;
    SetStartupReplyServices(&services);
    CStartupRequestListener listener(false, false);
    listener.SetStudyArgument(L"CTPHANTOM");
    listener.SetStudyKey(L"CTPHANTOM");
    // Made anew for each fetch, because seen is never reset and would keep the first fetch's time.
    FirstByte probe(&listener);
    LibCurlCache cache(location, 0);
    // The times are read right after this call, so it has to return only when the reply has ended.
    cache.RequestStream(nullptr, 0, &probe);
    SetStartupReplyServices(nullptr);
    // Measured from the first byte, so connecting and the server's preparation are left out.
    essentialsMs += std::chrono::duration<double, std::milli>(services.essentials - probe.first).count();
    finishMs += std::chrono::duration<double, std::milli>(services.finished - probe.first).count();
  }
  state.counters["first_byte_to_essentials_ms"] = essentialsMs / static_cast<double>(state.iterations());
  state.counters["first_byte_to_finish_ms"] = finishMs / static_cast<double>(state.iterations());
}
// Much of the work is waiting for another process, which CPU time would not show.
BENCHMARK(BM_SampleCtFromTheStandin)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the curl program fetching the same reply (process start included).
void BM_CurlFetchesTheSampleCt(benchmark::State& state) {
  Standin& standin = GetStandin();
  if (!standin.port) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(standin.port) + L"/" + standin.Object();
  for (auto _ : state) {
    plat::Process curl;
    plat::ProcessStart start;
    start.program = "curl";
    // Silent, with the reply written into the scratch folder, where each fetch overwrites the last
    // and the folder's removal deletes it.
    start.args = {L"-s", L"-o", (standin.dir / "curl.txt").wstring(), L"--cacert", standin.cert, url};
    if (curl.Start(start) != ERROR_SUCCESS) {
      state.SkipWithError("no curl");
      return;
    }
    curl.Wait(60000);
  }
}
// The fetch runs in a child process, so this process's CPU time would miss nearly all of it.
BENCHMARK(BM_CurlFetchesTheSampleCt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
