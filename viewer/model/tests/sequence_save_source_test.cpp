// A model series as a save-job sequence: display order, numbering, exclusion, and envelopes
// without a slice failing the job's loading.
#include <gtest/gtest.h>

#include "viewer/model/sequence_save_source.h"
#include "viewer/model/tests/series_test_support.h"

using namespace series_test;

namespace {

class CNamedJob : public CDM_SaveSequence {
 public:
  std::wstring GetFileName(const ISaveSequenceImage&) override { return L"x"; }
  bool OnFileCreated() override { return false; }
};

TEST(SequenceSaveSource, ImagesInDisplayOrderNumberedBySeriesAndPosition) {
  CTestSeries s;
  for (int i = 0; i < 4; ++i) s.Add(Frame(4, 4, std::uint16_t(i)));
  auto none = [](CSlice&, const std::wstring&, std::wstring*) { return false; };
  CSequenceSaveSource source(&s, none, 7);
  EXPECT_EQ(source.ImagesInDisplayOrder().size(), 4u);  // no display order: load order
  s.SetOrder({3, 1, 2});
  const std::vector<ISaveJobImage*> images = source.ImagesInDisplayOrder();
  ASSERT_EQ(images.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    int first = 0, second = 0;
    images[i]->GetPositionNumbers(&first, &second);
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, i);
    EXPECT_FALSE(images[i]->HasSlice());
  }
  EXPECT_FALSE(source.IsExcluded());
  int markers = 1;
  source.m_excluded = [&markers] { return markers > 0; };
  EXPECT_TRUE(source.IsExcluded());
  CTestSeries other;
  other.Add(Frame(4, 4, 9));
  CSequenceSaveSource kept(&other, none, 8);
  CNamedJob job;
  job.m_folder = L"/nonexistent";
  // The excluded series is left out of the study; the kept one has no slice to load.
  struct CStudy : ISaveJobStudy {
    std::vector<ISaveJobSequence*> list;
    std::vector<ISaveJobSequence*> Sequences() override { return list; }
  } study;
  study.list = {&source, &kept};
  EXPECT_FALSE(job.SaveStudy(&study));
  EXPECT_EQ(job.GetError(), L"Failed loading images");
  study.list = {&source};
  EXPECT_TRUE(job.SaveStudy(&study));  // nothing left to save
  markers = 0;
  EXPECT_FALSE(job.SaveStudy(&study));
  CSequenceSaveSource empty(nullptr, none, 1);
  EXPECT_TRUE(empty.ImagesInDisplayOrder().empty());
}

}  // namespace
