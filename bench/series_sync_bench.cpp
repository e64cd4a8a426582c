// One page step of a series document with three synchronised followers beside the leader
// alone (no other series window), over the 120 images of a CT-sized series.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "viewer/series/series_doc.h"
#include "viewer/settings/sync_settings.h"

namespace {

// Has a size and a location but no slice, so there are no pixels to load or draw.
class BenchImage final : public IViewImage {
 public:
  explicit BenchImage(double location) : location_(location) {}
  IViewSlice* GetSlice() override { return nullptr; }
  plat::ui::Size GetImageSize() override { return {512, 512}; }
  double GetSliceLocation() override { return location_; }

 private:
  double location_;
};

class BenchStudy final : public IViewStudy {
 public:
  std::wstring GetStudyKey() override { return L"CT"; }
};

class BenchSeries final : public IViewSeries {
 public:
  BenchSeries(IViewStudy* study, int count, double spacing) : study_(study) {
    // Image i lies at i times the spacing: the leader's 120 images at 2.5 run from 0 to 297.5.
    for (int i = 0; i < count; ++i) images_.push_back(std::make_unique<BenchImage>(i * spacing));
  }
  int GetImageCount() override { return static_cast<int>(images_.size()); }
  IViewImage* GetImage(int i) override {
    return i >= 0 && i < GetImageCount() ? images_[i].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return {}; }
  void SetLayoutData(const SViewLayoutData&) override {}
  std::wstring GetTitle(int) override { return L"CT"; }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}

 private:
  IViewStudy* study_;
  std::vector<std::unique_ptr<BenchImage>> images_;
};

// The document works on the caller's series without owning it, so the series must outlive it.
std::unique_ptr<CSeriesDoc> Open(BenchSeries& series) {
  auto doc = std::make_unique<CSeriesDoc>();
  doc->PrepareSequence(&series);
  doc->AttachSequence(&series);
  doc->SetTiling(1, 1);
  return doc;
}

void PageStep(benchmark::State& state) {
  const int followers = static_cast<int>(state.range(0));
  BenchStudy study;
  BenchSeries leaderSeries(&study, 120, 2.5);
  // Declared before the documents so that they are destroyed after them.
  std::vector<std::unique_ptr<BenchSeries>> series;
  std::vector<std::unique_ptr<CSeriesDoc>> docs;
  auto leader = Open(leaderSeries);
  for (int i = 0; i < followers; ++i) {
    // The followers get 120, 160 and 200 images at spacings 1.25, 2.25 and 3.25, so their
    // positions mostly differ from the leader's. The first ends at 148.75, so leader pages from 60
    // (150.0) on lie beyond its last image.
    series.push_back(std::make_unique<BenchSeries>(&study, 120 + 40 * i, 1.25 + i));
    docs.push_back(Open(*series.back()));
  }
  // A setting shared by the whole process, so it is put back to 0 after the loop and does not
  // carry over into the next run.
  SyncSettings::syncFlags = SyncSettings::kAbsolutePosition;
  int page = 0;
  for (auto _ : state) {
    // Wraps from page 119 to 0, so each step really changes the page.
    page = (page + 1) % 120;
    leader->SetPage(page, true, false);
    benchmark::DoNotOptimize(leader->SynchronizeOthers(false));
  }
  SyncSettings::syncFlags = 0;
}

}  // namespace

BENCHMARK(PageStep)->Arg(0)->Arg(3)->ArgName("followers");
BENCHMARK_MAIN();
