// A 2,000-study priors reply parsed and filed in the priors order by the manager (control file,
// records over its sections, the order and the duplicate check), beside std::stable_sort of the
// same records by date (newest first) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "viewer/foundation/app_state.h"
#include "viewer/priors/model/priors_mngr.h"

namespace {

// Goes into the reply's header, the number of sections, the check for lost studies and the item
// counts, so they change together.
constexpr int kStudies = 2000;

// Answers any request with a copy of the prepared reply, so no network time is measured. Streamed
// requests are refused.
class CReplyTransport : public IPriorsTransport {
 public:
  std::vector<std::uint8_t> Request(const SServerZavazuInfo&, const std::string&) override { return reply; }
  bool RequestStream(const SServerZavazuInfo&, IFileCache::SAsyncRequestListener*) override { return false; }
  std::vector<std::uint8_t> reply;
};

std::string Reply() {
  // The fixed seed repeats the same random sequence from run to run.
  std::mt19937 random(7);
  std::string text = "[General]\nNumber Of Studies=" + std::to_string(kStudies) + "\nNumber of NonDicom=0\n";
  for (int i = 1; i <= kStudies; ++i) {
    // Days stop at 28, so that every month and year gives a valid date. The years run from 1995 to
    // 2024.
    const int month = 1 + static_cast<int>(random() % 12), day = 1 + static_cast<int>(random() % 28);
    const int year = 1995 + static_cast<int>(random() % 30);
    char date[32];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d:00", month, day, year,
                  static_cast<int>(random() % 24), static_cast<int>(random() % 60));
    // Each fifth study has a key with a letter, the others a number: 1 gives 100007 and 5 gives
    // R5. All the keys are distinct, so the duplicate check has none to drop.
    text += "[Study#" + std::to_string(i) + "]\nNCDSTUDY=" +
            (i % 5 ? std::to_string(100000 + 7 * i) : "R" + std::to_string(i)) +
            "\nPATIENT_CKEY=PK\nSTUDY_DATE=" + date + "\nMODALITY=CT\nIMAGES_COUNT=120\nARCHIVESTATUS=1\n"
            "STUDY_DESCRIPTION=Chest with contrast\nNUMBER_OF_SERIES=4\n";
  }
  return text;
}

struct SFixture {
  SFixture() {
    SilentMode = true;
    const std::string text = Reply();
    transport.reply.assign(text.begin(), text.end());
    manager.SetTransport(&transport);
    SServerZavazuInfo server;
    server.transportKind = TRANSPORT_HTTPS;
    server.server = L"bench:1";
    manager.AddServer(server);
  }
  // Declared before the manager, which holds its address: members are destroyed in reverse order,
  // so the transport outlives the manager.
  CReplyTransport transport;
  CPriorsMngr manager;
};

SFixture& Fixture() {
  static SFixture f;
  return f;
}

void BM_ParseAndOrderPriorsReply(benchmark::State& state) {
  SFixture& f = Fixture();
  PriorList list;
  for (auto _ : state) {
    // Empties the manager first, so that no iteration starts with the studies filed by the one
    // before.
    f.manager.ClearAll();
    f.manager.GetPriors(L"S", L"", L"S", list);
    benchmark::DoNotOptimize(list.data());
  }
  // Checks the last iteration's list, so that a reply that was only partly read or filed cannot
  // pass as a fast result.
  if (list.size() != kStudies) state.SkipWithError("studies lost");
  state.SetItemsProcessed(state.iterations() * kStudies);
}
BENCHMARK(BM_ParseAndOrderPriorsReply)->Unit(benchmark::kMillisecond);

// The anchor: the same records in reply order, stable-sorted newest first by their dates.
void BM_StableSortSameRecords(benchmark::State& state) {
  SFixture& f = Fixture();
  PriorList sorted;
  f.manager.ClearAll();
  f.manager.GetPriors(L"S", L"", L"S", sorted);
  PriorList inReplyOrder = sorted;
  // The sort starts from a shuffle with a fixed seed and not from the manager's sorted list, which
  // would be an easier input.
  std::shuffle(inReplyOrder.begin(), inReplyOrder.end(), std::mt19937(3));
  for (auto _ : state) {
    // Copied in each iteration because sorting leaves the list in order; the copy is part of the
    // measured time.
    PriorList list = inReplyOrder;
    // The strict comparison puts later dates first and leaves records with equal dates in their
    // shuffled order.
    std::stable_sort(list.begin(), list.end(), [](const PriorPtr& a, const PriorPtr& b) {
      return a->GetStudyDate().date > b->GetStudyDate().date;
    });
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * kStudies);
}
BENCHMARK(BM_StableSortSameRecords)->Unit(benchmark::kMillisecond);

// The same sort with each record's date read once beforehand.
void BM_StableSortDatesReadOnce(benchmark::State& state) {
  SFixture& f = Fixture();
  PriorList sorted;
  f.manager.ClearAll();
  f.manager.GetPriors(L"S", L"", L"S", sorted);
  PriorList inReplyOrder = sorted;
  // The same seed as in the benchmark above, so that both sorts start from the same arrangement.
  std::shuffle(inReplyOrder.begin(), inReplyOrder.end(), std::mt19937(3));
  for (auto _ : state) {
    std::vector<std::pair<double, PriorPtr>> keyed;
    keyed.reserve(inReplyOrder.size());
    // Reads 2,000 dates here instead of two in every comparison. This pass is inside the timing,
    // so the gain shown is net of it.
    for (const PriorPtr& p : inReplyOrder) keyed.emplace_back(p->GetStudyDate().date, p);
    // Compares the dates alone. Comparing whole pairs would order equal dates by their pointers
    // and lose the stable order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    benchmark::DoNotOptimize(keyed.data());
  }
  state.SetItemsProcessed(state.iterations() * kStudies);
}
BENCHMARK(BM_StableSortDatesReadOnce)->Unit(benchmark::kMillisecond);

}  // namespace
