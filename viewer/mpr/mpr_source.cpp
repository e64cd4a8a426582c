/*
 * Adapts a loaded series to the workspace's source interface and checks its slice stack. The
 * constructor hands CheckMprStack to m_source, so a later CheckStack call can come back to it;
 * there each slice is wrapped for the print module's stack information, whose results are copied
 * into the check.
 */
#include "viewer/mpr/mpr_source.h"

#include <vector>

#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/print/volume_build.h"

namespace {

struct SStackSlice : IStackSlice {
  const I3dSourceSlice* slice = nullptr;
  CSlicePosition g;
  S3dPoint Position() const override { return g.Origin(); }
  S3dPoint RowEdge() const override { return g.Row(); }
  S3dPoint ColumnEdge() const override { return g.Column(); }
  S3dPoint Normal() const override { return g.Normal(); }
  int Orientation() const override { return PlaneOrientationOfNormal(g.Normal()); }
  bool ScalePair(double& first, double& second) const override {
    std::wstring units;
    return slice->Rescale(first, second, units);
  }
};

}  // namespace

void CheckMprStack(const C3dSequenceSource& source, bool testRegular, S3dSeriesCheck& check) {
  // Sized once, before the loop, because the list keeps pointers to the elements; growing the
  // vector later would leave them dangling.
  std::vector<SStackSlice> slices(static_cast<std::size_t>(source.GetSliceCount()));
  std::vector<const IStackSlice*> list;
  for (int i = 0; i < source.GetSliceCount(); ++i) {
    slices[std::size_t(i)].slice = source.GetSlice(i);
    slices[std::size_t(i)].g = source.GetSlice(i)->Geometry();
    list.push_back(&slices[std::size_t(i)]);
  }
  SStackInfo info;
  info.m_pSlices = &list;
  info.CheckBackSteps();
  info.ComputeScaleFactors();
  // Without testRegular the axial test is not run and the stack is reported as not regular.
  check.regular = testRegular && info.CheckRegularAxial();
  check.hasClosePairs = info.m_bHasBackSteps;
  check.closePairs = info.m_backSteps;
  check.slopeFactors = info.m_scaleFactors;
  check.commonSlope = info.m_dMaxScale;
}

CMprSequenceSource::CMprSequenceSource(const CSequence& series, const std::wstring& uid)
    : m_source(series, CheckMprStack, uid) {
  // The first image's type; a series that records none is taken as it comes.
  for (int i = 0; i < series.GetCount(); ++i)
    if (const CImageEnvelope* envelope = series.GetEnvelope(i))
      if (const CImageModel* image = envelope->GetImage()) {
        const CImageModel::SInfo& info = image->GetInfo();
        // An empty type counts as original; a series in which no image is found keeps false and an
        // empty type.
        m_originalPrimary = info.GetText().empty() || info.IsOriginalPrimary();
        m_imageType = info.GetText();
        break;
      }
}
