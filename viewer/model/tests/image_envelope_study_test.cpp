// Image envelopes bound to the images of a study file the study envelope opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tessal/base/tests/scratch_dir.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"
#include "viewer/model/tests/study_envelope_doubles.h"

namespace fs = std::filesystem;
using namespace envelope_test;

namespace {

TEST(ImageEnvelopeStudy, BindsToTheImagesOfAnOpenedStudyFile) {
  tsl_test::ScratchFolder dir("zor_envelope_bind");
  std::ifstream in(fs::path(ZOR_TEST_DATA) / "envelope_study.std", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string study = text.str();
  // The template must contain the seven-character placeholder: if find fails, replace gets npos
  // and throws std::out_of_range, which also happens when the file could not be read.
  study.replace(study.find("@EXTRA@"), 7, "Other");
  const fs::path path = dir.Path() / "study.std";
  std::ofstream(path, std::ios::binary) << study;

  // These doubles are constructed before the envelope and therefore destroyed after it, so they
  // exist for its whole lifetime.
  TestFactory factory;
  TestPriors priors;
  TestApplication application;
  CStudyEnvelope envelope;
  ASSERT_TRUE(envelope.OpenByStudyId(path.wstring(), 0));
  ASSERT_NE(envelope.GetStudy(), nullptr);
  CConfigFileLoader* file = envelope.GetStudy()->GetStudyFileLoader();
  ASSERT_NE(file, nullptr);
  // The owner record takes the concrete sequence class, while the envelope is asked through its
  // own accessor; the cast gives null if the object is of another class.
  auto* series = dynamic_cast<CSequenceImpl*>(envelope.GetSequence(0));
  ASSERT_NE(series, nullptr);

  for (int image = 0; image < 2; ++image) {
    SImageOwnerRecord record;
    record.sectionStore = file;
    record.seriesIndex = 0;
    record.imageIndex = image;
    record.series = series;
    CImageEnvelope e;
    e.SetStudy(envelope.GetStudy());
    ASSERT_TRUE(e.BindToImage(record, 0)) << image;
    ASSERT_NE(e.GetFullInfo(), nullptr);
    // Indexes start at 0 but the stored numbers start at 1, so index 0 must yield 1.1.1. The
    // envelope's UID is the same text as the Image ID.
    EXPECT_EQ(e.GetFullInfo()->GetData(L"Image ID", L""), L"1.1." + std::to_wstring(image + 1));
    EXPECT_EQ(e.GetFullInfo()->GetData(L"Image ID Number", L""), std::to_wstring(image + 1));
    EXPECT_EQ(e.GetUid(), L"1.1." + std::to_wstring(image + 1));
    EXPECT_FALSE(e.GetOverlaysLoaded());  // no overlay section for these images
  }
  SImageOwnerRecord missing;
  missing.sectionStore = file;
  missing.seriesIndex = 0;
  // Indexes 0 and 1 were bound above, so 2 is the first one past the end and has to be refused.
  missing.imageIndex = 2;
  missing.series = series;
  CImageEnvelope none;
  EXPECT_FALSE(none.BindToImage(missing, 0));
}

}  // namespace
