// tessal-stream: reads one remote graph through a client streaming graph and prints what
// arrives.
//
//   tessal-stream [--http] [--out DIR] [--count N] [--idle MS]
//                 HOST PORT SECURE HOST2 PORT2 SECURE2 SESSION GRAPHID BACKEND COOKIE
//
// The ten values are those of the graph builder's AddHost. Prints one line per output pin of
// the network source ("pin"), per sample the viewer renderer hands on ("sample": identity,
// packet type and flags, header and payload lengths, offset, CRC-32 of the payload) and per
// graph event ("event"). With --out, each finished image is written to DIR/<id>_<id2>.raw.
// Ends after N finished images, or when nothing arrived for MS milliseconds (default 5000).
//
//   tessal-stream post [--http] [--graph-mode M] [--proxy HOST:PORT]
//                 HOST PORT SECURE SESSION GRAPHID [LINE...]
//   tessal-stream speedtest [--http] [--proxy HOST:PORT] HOST PORT SECURE latency|throughput
//
// post sends command lines (the arguments, else standard input) to a graph (SESSION "-" and
// GRAPHID 0 create one) and prints the reply's headers; speedtest measures latency or
// throughput (commands.cpp).
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/graph_builder.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/filters/network_source.h"
#include "tessal/filters/sample_header.h"
#include "tessal/server/tessal_config.h"

namespace {

// Hands the "post" and "speedtest" commands on, and otherwise builds a filter graph, hangs a
// Printer on it as both renderer callback and event listener, and waits. AddHost sets the traffic
// going; from then on samples reach OnRender and events reach OnGraphEvent while main polls. The
// two sides share g_lastActivity, which both callbacks refresh, and the finished-image count,
// which main reads under the Printer's lock. The callbacks must be attached before AddHost, and
// the graph torn down before the Printer goes. g_print keeps an output line from being broken up
// by another callback's line.
std::mutex g_print;
// Atomic because the callbacks store the tick count while main's wait loop reads it.
std::atomic<std::uint32_t> g_lastActivity{0};

class Printer : public CZorUnknown,
                public tsl::IRenderFilterCallbackInterface,
                public tsl::IParentEventSink {
 public:
  // Takes the reference that main gives back with its last NonDelegatingRelease, so the object
  // outlives the graph's use of it.
  Printer() : CZorUnknown(L"Printer", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // The cast picks the right sub-object: with several bases, a plain this would be the address
    // of another interface.
    if (iid == tsl::IID_IRenderFilterCallbackInterface)
      return ZorGetInterface(static_cast<tsl::IRenderFilterCallbackInterface*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }

  // Checks the header, prints the sample, then collects its payload. The print lock is released
  // before lock_ is taken, so the two are not held together and cannot deadlock.
  HRESULT OnRender(tsl::IMediaSample* sample) override {
    g_lastActivity.store(plat::TickCount());
    tsl::CSampleAccess access(sample);
    const std::uint32_t valid = sample->GetActualDataLength();
    // A buffer shorter than the fixed header must be turned away before Read looks at it; the
    // lengths in the header are in turn checked by FitsIn before the payload is touched.
    if (!access.Data() || valid < tsl::kSampleHeaderSize) return E_FAIL;
    const auto h = tsl::SSampleHeader::Read(access.Data());
    if (!h.FitsIn(valid)) return ERROR_INVALID_PARAMETER;
    const std::uint8_t* payload = access.Data() + h.headerSize;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, payload, static_cast<uInt>(h.payloadLength)));
    {
      std::lock_guard<std::mutex> g(g_print);
      std::printf("sample %d:%d type=0x%02X flags=0x%08X header=%u payload=%llu offset=%llu "
                  "crc32=%08X\n",
                  h.first, h.second, h.PacketType(), h.flags, h.headerSize,
                  static_cast<unsigned long long>(h.payloadLength),
                  static_cast<unsigned long long>(h.offset), crc);
    }
    // These packets carry no image bytes. They leave here, after being printed, so they neither
    // enter images_ nor count as finished, even with FLAG_LAST set.
    if (h.PacketType() == tsl::PKT_IDENTITY || h.PacketType() == tsl::PKT_FORMAT ||
        h.PacketType() == tsl::PKT_FAILURE)
      return S_OK;
    std::lock_guard<std::mutex> g(lock_);
    if (!out_.empty()) {
      auto& bytes = images_[{h.first, h.second}];
      // Grows the buffer to the furthest byte seen and never shrinks it, so fragments may come in
      // any order. Offset 65536 with 1000 payload bytes gives 66536 bytes; a stretch that has not
      // arrived yet reads as zero.
      if (bytes.size() < h.offset + h.payloadLength) bytes.resize(h.offset + h.payloadLength);
      std::memcpy(bytes.data() + h.offset, payload, h.payloadLength);
    }
    // The flag alone ends an image, and the count goes up with or without an output folder, so
    // --count works without --out.
    if (h.flags & tsl::FLAG_LAST) {
      ++finished_;
      if (!out_.empty()) {
        const std::string name =
            out_ + "/" + std::to_string(h.first) + "_" + std::to_string(h.second) + ".raw";
        std::ofstream f(name, std::ios::binary);
        const auto& bytes = images_[{h.first, h.second}];
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        // Frees the bytes once they are written; otherwise a long run would hold on to each image
        // it received.
        images_.erase({h.first, h.second});
      }
    }
    return S_OK;
  }

  // Runs for the event codes registered in main. Any text is copied out of the IString before that
  // reference is released, and trailing line ends are cut so that an event stays on one output
  // line.
  HRESULT OnGraphEvent(std::uint32_t code, tsl::IFilterGraph*, std::int32_t p1, std::int32_t p2,
                       std::uint32_t lo, std::uint32_t hi, IUnknown* text, IUnknown*) override {
    g_lastActivity.store(plat::TickCount());
    std::wstring t;
    if (auto* s = tsl::Query<tsl::IString>(text, tsl::IID_IString)) {
      t = s->GetText();
      s->Release();
    }
    while (!t.empty() && (t.back() == L'\n' || t.back() == L'\r')) t.pop_back();
    std::lock_guard<std::mutex> g(g_print);
    // The pin number is the low 16 bits of p1: 0x00010003 prints "pin 3". For other events the
    // 64-bit third parameter is printed high half first, so hi=1 and lo=2 give 0x0000000100000002.
    if (code == tsl::EC_PINS_ADDED)
      std::printf("pin %d\n", p1 & 0xFFFF);
    else
      std::printf("event 0x%X p1=%d p2=%d p3=0x%08X%08X %s\n", code, p1, p2, hi, lo,
                  zor_to_utf8(t.c_str()).c_str());
    return S_OK;
  }

  // Takes no lock, so call it before the callbacks are attached.
  void SetOut(const std::string& out) { out_ = out; }
  int Finished() {
    std::lock_guard<std::mutex> g(lock_);
    return finished_;
  }

 private:
  // Guards images_ and finished_, which the callbacks change while main asks for the count.
  std::mutex lock_;
  std::string out_;
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> images_;
  int finished_ = 0;
};

}  // namespace

// Declared between the unnamed namespaces, since inside one they would get internal linkage and
// not bind to the definitions in commands.cpp.
int RunPost(int argc, char** argv);
int RunSpeedTest(int argc, char** argv);

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tessal-stream [--http] [--out DIR] [--count N] [--idle MS] HOST PORT SECURE "
               "HOST2 PORT2 SECURE2 SESSION GRAPHID BACKEND COOKIE\n"
               "       tessal-stream post [--http] [--graph-mode M] [--proxy HOST:PORT] HOST PORT "
               "SECURE SESSION GRAPHID [LINE...]\n"
               "       tessal-stream speedtest [--http] [--proxy HOST:PORT] HOST PORT SECURE "
               "latency|throughput\n");
  return 2;
}

std::wstring Wide(const char* s) { return zor_from_utf8(s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "post") == 0) {
    const int r = RunPost(argc, argv);
    // A 2 from the subcommand means bad arguments; Usage prints the help and returns 2 again, so
    // the exit code stays the same.
    return r == 2 ? Usage() : r;
  }
  if (argc > 1 && std::strcmp(argv[1], "speedtest") == 0) {
    const int r = RunSpeedTest(argc, argv);
    return r == 2 ? Usage() : r;
  }
  bool http = false;
  std::string out;
  int count = 0;
  std::uint32_t idle = 5000;
  std::vector<const char*> values;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--version") {
      std::printf("tessal-stream (Zor)\n");
      return 0;
    }
    if (a == "--http") {
      http = true;
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--count" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (a == "--idle" && i + 1 < argc) {
      idle = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else {
      // An option without its value also lands here: ten values followed by a lone "--count" make
      // eleven, and the check below answers with the usage text.
      values.push_back(argv[i]);
    }
  }
  if (values.size() != 10) return Usage();

  DebugQuiet(true);
  tsl::TslRegisterFilterClasses();
  tsl::TslRegisterPipelineRulesClass();
  Conf::Application.m_bUseHttpClientChannel.store(http);

  auto* graph = new tsl::CGraphBuilderBase(L"tessal-stream", nullptr, nullptr);
  graph->NonDelegatingAddRef();
  auto* rules = new tsl::CPipelineRules;
  rules->NonDelegatingAddRef();
  auto* allocator = new tsl::CMediaSampleAllocator;
  allocator->NonDelegatingAddRef();
  // The shift is done in 64 bits because 4 << 30 is 4294967296, one more than 32 bits can hold.
  allocator->Initialize(L"", 65536, 0, nullptr, std::uint64_t{4} << 30, 1);
  graph->SetRules(rules);
  graph->SetAllocator(allocator);
  auto* printer = new Printer;
  printer->SetOut(out);
  graph->AddEventListener(printer);
  for (std::uint32_t code : {tsl::EC_PINS_ADDED, tsl::EC_OBJECT_FAILED, tsl::EC_OBJECT_FINISHED,
                             tsl::EC_NETWORK_CLIENT_FAILED, 0x06271975u})
    graph->SetEventListenerCode(printer, code, 1);
  std::uint8_t block[tsl::kGraphParametersSize] = {};
  block[0] = 4;  // the viewer's mode with a network source
  graph->SetGraphParameters(block);
  tsl::IBaseFilter* renderer = nullptr;
  graph->GetRenderer(&renderer);
  // Query hands out a reference of its own, so both it and the one from GetRenderer are released
  // once the callback is set.
  if (auto* face = tsl::Query<tsl::IRenderFilter>(renderer, tsl::IID_IRenderFilter)) {
    face->SetCallback(static_cast<tsl::IRenderFilterCallbackInterface*>(printer));
    face->Release();
  }
  tsl::SafeRelease(renderer);

  // Starts the idle clock. Left at 0, the first comparison would measure from tick zero and could
  // end the wait at once. Time spent inside AddHost counts as idle too.
  g_lastActivity.store(plat::TickCount());
  const HRESULT hr = graph->AddHost(
      Wide(values[0]).c_str(), static_cast<std::uint16_t>(std::atoi(values[1])), std::atoi(values[2]),
      Wide(values[3]).c_str(), static_cast<std::uint16_t>(std::atoi(values[4])),
      std::atoi(values[5]), Wide(values[6]).c_str(),
      static_cast<std::uint32_t>(std::strtoul(values[7], nullptr, 10)), Wide(values[8]).c_str(),
      Wide(values[9]).c_str());
  int result = 0;
  // Anything but S_OK is a failure here, other success codes included.
  if (hr != S_OK) {
    std::fprintf(stderr, "AddHost failed: 0x%08X\n", static_cast<unsigned>(hr));
    result = 1;
  } else {
    // With count 0 only silence ends the loop; otherwise whichever comes first, enough images or
    // the idle limit.
    while ((count == 0 || printer->Finished() < count) &&
           plat::TickCount() - g_lastActivity.load() < idle)
      plat::Sleep(10);
    // Falling short is an error only if a number was asked for: --count 3 with two images exits
    // with 1, no --count exits with 0.
    result = count != 0 && printer->Finished() < count ? 1 : 0;
  }
  std::fflush(stdout);
  // Reset comes first, while the printer is still alive to take late calls; its own reference is
  // dropped last.
  graph->Reset();
  graph->RemoveEventListener(printer);
  graph->NonDelegatingRelease();
  rules->NonDelegatingRelease();
  allocator->NonDelegatingRelease();
  printer->NonDelegatingRelease();
  return result;
}
