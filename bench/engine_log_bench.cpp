// The engine's trace call with and without the performance log's sink, and the log thread's
// throughput with eight writer threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "tessal/base/helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/perf_logger.h"

namespace {

// The process-wide logger over a scratch folder of its own.
class BenchLog {
 public:
  BenchLog() {
    m_dir = plat::TempDir() / ("engine-log-bench-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(m_dir);
    TslSetModulePath(plat::Utf8ToWide((m_dir / "engine.so").string()).c_str());
    TslRegisterLogClasses();
    TslGetProcessLogger(&m_logger);
  }
  ~BenchLog() {
    if (m_logger) {
      m_logger->EndLog();
      m_logger->Release();
    }
    TslReleaseProcessLogger();
    TslSetModulePath(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  BenchLog(const BenchLog&) = delete;
  BenchLog& operator=(const BenchLog&) = delete;

  tsl::IPerformanceLogger* logger() const { return m_logger; }

  static tsl::SLogOptions Options() {
    tsl::SLogOptions o;
    o.sysPerf = false;
    o.sampleInterval = 10;
    o.folderName = L"log";
    o.filePrefix = L"Bench";
    return o;
  }

 private:
  std::filesystem::path m_dir;
  tsl::IPerformanceLogger* m_logger = nullptr;
};

void BM_TraceWithoutSink(benchmark::State& state) {
  TslSetConsoleEcho(false);
  int i = 0;
  for (auto _ : state) dprintfW(2, L"frame %d decoded in %d ms\n", ++i, 7);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceWithoutSink);

// The trace lines become held debug messages (or, with the argument 1, events of the
// calling thread's list that the log thread writes every round).
void BM_TraceWithSink(benchmark::State& state) {
  TslSetConsoleEcho(false);
  BenchLog log;
  tsl::SLogOptions o = BenchLog::Options();
  o.debugString = true;
  o.debugToThreadLists = state.range(0) != 0;
  log.logger()->StartLog(&o);
  log.logger()->ThreadRegister(L"MainThread");
  int i = 0;
  for (auto _ : state) dprintfW(2, L"frame %d decoded in %d ms\n", ++i, 7);
  state.SetItemsProcessed(state.iterations());
  log.logger()->ThreadEnd(L"MainThread");
}
BENCHMARK(BM_TraceWithSink)->Arg(0)->Arg(1);

// Eight writers queue events; the time runs until the log thread has written all of them
// and ended. "queued/s" counts the writers' side alone (until the last writer is done).
void BM_LogThreadThroughput(benchmark::State& state) {
  constexpr int kWriters = 8;
  const int perWriter = static_cast<int>(state.range(0));
  BenchLog log;
  tsl::IPerformanceLogger* logger = log.logger();
  tsl::SLogOptions o = BenchLog::Options();
  o.threadEvents = true;
  double queueSeconds = 0.0;
  for (auto _ : state) {
    logger->StartLog(&o);
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([logger, perWriter] {
        logger->ThreadRegister(L"Writer");
        for (int i = 0; i < perWriter; ++i) logger->LogEvent(L"Writer", 3, L"Value", i);
        logger->ThreadEnd(L"Writer");
      });
    for (std::thread& t : writers) t.join();
    queueSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    logger->EndLog();
  }
  const double events =
      static_cast<double>(kWriters) * perWriter * static_cast<double>(state.iterations());
  state.counters["events/s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
  state.counters["queued/s"] = queueSeconds > 0 ? events / queueSeconds : 0.0;
}
BENCHMARK(BM_LogThreadThroughput)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
