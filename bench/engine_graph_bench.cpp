// Samples through a streaming graph built by the graph builder: a file source, one empty
// transform and the renderer (graph mode 1, pipeline code 1), with the test filters of the
// engine's tests (with or without writing and reading the sample data). Reports samples per second and the mean time from a sample's Deliver at the
// source to its arrival at the renderer, and the time from Render to the first delivery.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tessal/engine/graph_builder.h"
#include "tessal/engine/object_list.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/tests/graph_test_filters.h"
#include "tessal/engine/tests/test_graph.h"

using namespace graphtest;

namespace {

struct Registrations {
  Registrations()
      : source(CLSID_FileLinkSourceFilter, &TestFileSource::Create),
        transform(CLSID_RLEDecompressTransformFilter, &TestTransform::Create),
        renderer(CLSID_RQSRenderer, &TestRenderer<&CLSID_RQSRenderer>::Create) {}
  ClassRegistration source, transform, renderer;
};

// Builds the graph for `identities` images of `samples` each, runs it to the end and tears it
// down; returns the seconds from Render to the last delivery and to the first one.
std::pair<double, double> RunGraph(int identities, std::uint32_t samples, Journal& journal) {
  journal.perIdentity = samples;
  auto* graph = new tsl::CGraphBuilderBase(L"BenchGraph", nullptr, nullptr);
  graph->NonDelegatingAddRef();
  auto* rules = new tsl::CPipelineRules;
  rules->NonDelegatingAddRef();
  Allocator alloc(256);
  graph->SetRules(rules);
  graph->SetAllocator(alloc.I());
  std::uint8_t block[tsl::kGraphParametersSize] = {1};
  graph->SetGraphParameters(block);
  auto* zavazuor = new tsl::CTslString(L"bench");
  zavazuor->NonDelegatingAddRef();
  tsl::SMediaType mt;
  mt.kind = 1;
  const auto start = std::chrono::steady_clock::now();
  for (int id = 1; id <= identities; ++id)
    graph->Render(static_cast<tsl::IString*>(zavazuor), id, 0, &mt, nullptr, samples);
  while (journal.latencyCount.load() == 0) std::this_thread::yield();
  const auto first = std::chrono::steady_clock::now();
  while (journal.finished.load() < identities) std::this_thread::yield();
  const auto end = std::chrono::steady_clock::now();
  graph->Reset();
  graph->NonDelegatingRelease();
  rules->NonDelegatingRelease();
  zavazuor->NonDelegatingRelease();
  return {std::chrono::duration<double>(end - start).count(),
          std::chrono::duration<double>(first - start).count()};
}

void BM_GraphSamplesPerSecond(benchmark::State& state) {
  Registrations regs;
  const int identities = static_cast<int>(state.range(0));
  const std::uint32_t samples = 20000;
  double flowSeconds = 0, firstSeconds = 0, latency = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    Journal journal;
    journal.touchData = state.range(1) != 0;
    g_journal = &journal;
    auto [all, first] = RunGraph(identities, samples, journal);
    g_journal = nullptr;
    flowSeconds += all;
    firstSeconds += first;
    latency += static_cast<double>(journal.latencyNs.load()) /
               static_cast<double>(journal.latencyCount.load());
    total += std::int64_t{identities} * samples;
    state.SetIterationTime(all);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(total);
  state.counters["samples_per_s"] = static_cast<double>(total) / flowSeconds;
  state.counters["push_to_delivery_ns"] = latency / n;
  state.counters["render_to_first_us"] = firstSeconds / n * 1e6;
}
// Arguments: identities (parallel pipelines), and whether the filters write and read the data.
BENCHMARK(BM_GraphSamplesPerSecond)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
