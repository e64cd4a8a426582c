// A series read from DICOM files as a local study: the first byte gives the number of images
// (1 to 3), the rest is every image's bytes; the series then answers its geometry, reformat
// checks, collective window and a threshold region at the first image's centre.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "viewer/model/series_local.h"
#include "viewer/model/threshold_region.h"

namespace {

class CView : public ISeriesView {
 public:
  int GetCurrentFrameIndex() const override { return 0; }
  S3dPoint ViewToPatient(double x, double y) const override { return {x, y, 0}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const int count = 1 + in.Byte() % 3;
  const std::string bytes = in.RestString();
  CLocalFolderStudy study;
  CSequence* s = study.LoadSeriesFromMemory(std::vector<std::string>(std::size_t(count), bytes));
  if (!s) return 0;
  (void)s->GetAverageSpacing();
  (void)s->GetSliceGap();
  (void)s->AreImagesCollinear();
  (void)s->GetDominantPlane();
  (void)s->AreAllImagesAxial(true);
  std::wstring message;
  (void)s->CheckReformatSource(message, true);
  (void)s->CheckReformat(5, message);
  SPalette p;
  p.ResetToAuto();
  p.automaticKind = 2;
  (void)s->ComputeCollectiveWindow(p, nullptr);
  CRegionGrowMeasurement m;
  m.samplingFactor = 1;
  CView view;
  CImageEnvelope* first = s->GetEnvelopeAt(0);
  if (first && first->GetImageWidth() <= 64 && first->GetImageHeight() <= 64)
    (void)s->MeasureThresholdRegion({&m, &view, first->GetImageWidth() / 2, first->GetImageHeight() / 2, 0});
  return 0;
}
