// seriesinfo: reads a folder of DICOM files as one series of a local study (files in name
// order) and prints its stack geometry, collinearity, dominant plane, the reformat verdict with
// its message and, for a seed, the threshold region's volume.
//
//   seriesinfo FOLDER [--seed FRAME X Y [THRESHOLD]] [--factor F]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "viewer/model/geometry.h"
#include "viewer/model/series_local.h"
#include "viewer/model/threshold_region.h"

namespace {

// The smallest view the measurement accepts: it reports the frame given by --seed and passes view
// coordinates through unchanged with z at 0, so no display or patient geometry is involved.
class CSeedView : public ISeriesView {
 public:
  explicit CSeedView(int frame) : m_frame(frame) {}
  int GetCurrentFrameIndex() const override { return m_frame; }
  S3dPoint ViewToPatient(double x, double y) const override { return {x, y, 0}; }

 private:
  int m_frame;
};

const char* PlaneName(int plane) {
  switch (plane) {
    case PLANE_CORONAL: return "coronal";
    case PLANE_SAGITTAL: return "sagittal";
    case PLANE_AXIAL: return "axial";
    default: return "undefined";
  }
}

int Usage() {
  std::fprintf(stderr, "usage: seriesinfo FOLDER [--seed FRAME X Y [THRESHOLD]] [--factor F]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  bool seed = false;
  int frame = 0, x = 0, y = 0, factor = 1;
  double threshold = 0;
  for (int i = 2; i < argc; ++i) {
    // All three values must be present before any is read: with --seed as argument 2, argc has to
    // be at least 6. Otherwise the test fails and the chain ends in the usage text.
    if (std::strcmp(argv[i], "--seed") == 0 && i + 3 < argc) {
      seed = true;
      frame = std::atoi(argv[++i]);
      x = std::atoi(argv[++i]);
      y = std::atoi(argv[++i]);
      // The threshold is optional, so an argument starting with '-' is left for the loop as the
      // next option. In "--seed 4 100 120 --factor 2" the threshold stays 0 and the factor is
      // still read.
      if (i + 1 < argc && argv[i + 1][0] != '-') threshold = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--factor") == 0 && i + 1 < argc) {
      factor = std::atoi(argv[++i]);
      // atoi gives 0 for text that is no number, so the lower bound rejects that too.
      if (factor < 1 || factor > 8) return Usage();
    } else {
      return Usage();
    }
  }
  CLocalFolderStudy study;
  std::wstring message;
  CSequence* series = study.LoadSeries(ListFolderFiles(plat::Utf8ToWide(argv[1])), &message);
  // A message can come with a usable series, so it does not end the run. It goes to the error
  // stream and leaves the report on standard output intact.
  if (!message.empty()) std::fprintf(stderr, "%s", plat::WideToUtf8(message).c_str());
  if (!series) {
    std::fprintf(stderr, "seriesinfo: no DICOM images in %s\n", argv[1]);
    return 1;
  }
  std::printf("%-22s %d\n", "images", series->GetCount());
  std::printf("%-22s %.6f\n", "average spacing", series->GetAverageSpacing());
  std::printf("%-22s %.6f\n", "slice thickness", series->GetSliceThickness());
  const double gap = series->GetSliceGap();
  // NaN marks a series without a single gap. It compares unequal even to itself, so isnan is
  // needed here.
  if (std::isnan(gap))
    std::printf("%-22s %s\n", "slice gap", "(not collinear)");
  else
    std::printf("%-22s %.6f\n", "slice gap", gap);
  std::printf("%-22s %s\n", "collinear", series->AreImagesCollinear() ? "yes" : "no");
  std::printf("%-22s %s\n", "same orientation", series->HasSameOrientation() ? "yes" : "no");
  std::printf("%-22s %s\n", "all axial", series->AreAllImagesAxial(false) ? "yes" : "no");
  std::printf("%-22s %s\n", "dominant plane", PlaneName(series->GetDominantPlane()));
  std::wstring verdict;
  // The check runs in its own statement because it fills verdict. Inside the printf call the order
  // of evaluation is unspecified, and the text could be converted before it was written.
  const bool reformat = series->CheckReformat(0, verdict) != nullptr;
  std::printf("%-22s %s%s%s\n", "reformat", reformat ? "yes" : "no", reformat ? "" : ": ",
              plat::WideToUtf8(verdict).c_str());
  std::wstring planes;
  const bool distinct = series->CheckReformatSource(planes, true);
  std::printf("%-22s %s%s%s\n", "distinct planes", distinct ? "yes" : "no", distinct ? "" : ": ",
              plat::WideToUtf8(planes).c_str());
  // The same string is used again, so the first verdict must be printed before this call.
  const bool axial = series->CheckReformat(5, verdict) != nullptr;
  std::printf("%-22s %s%s%s\n", "axial reformat", axial ? "yes" : "no", axial ? "" : ": ",
              plat::WideToUtf8(verdict).c_str());
  if (!seed) return 0;
  CRegionGrowMeasurement m;
  // The measurement object carries input as well as results: the factor goes in before the call,
  // and the threshold, counts and outlines are read back from it afterwards.
  m.samplingFactor = factor;
  CSeedView view(frame);
  if (!series->MeasureThresholdRegion({&m, &view, x, y, threshold})) {
    std::fprintf(stderr, "seriesinfo: the seed is outside the series\n");
    return 1;
  }
  std::printf("%-22s %d\n", "threshold", m.threshold);
  std::printf("%-22s %lld\n", "region samples", static_cast<long long>(m.acceptedCount));
  // With no accepted samples the volume and diameter are printed as 0 and the fields of m are not
  // consulted.
  std::printf("%-22s %.3f\n", "region volume mm3", m.acceptedCount ? m.volume : 0.0);
  std::printf("%-22s %.3f\n", "region diameter mm", m.acceptedCount ? m.diameter : 0.0);
  std::printf("%-22s %zu\n", "outlines", m.outlines.size());
  std::printf("%-22s %d at %d,%d\n", "peak above threshold", m.peakExcess, m.peakX, m.peakY);
  return 0;
}
