/*
 * Copies the usable images of a loaded series into slices of 16-bit values that the cube reads by
 * index. The constructor does all the copying; afterwards the slices are only read, and the stack
 * check is passed on to the caller's function.
 */
#include "viewer/model/volume_source.h"

#include <algorithm>

#include "viewer/model/sequence.h"
#include "viewer/model/series_local.h"
#include "viewer/model/slice.h"

C3dSequenceSource::C3dSequenceSource(const CSequence& series, StackCheck check, const std::wstring& uid)
    : m_study(series.GetStudy()), m_uid(series.GetIdentifier()), m_modality(series.GetModalityCode()),
      m_check(std::move(check)) {
  if (m_uid.empty()) m_uid = uid;
  for (int i = 0; i < series.GetCount(); ++i) {
    auto* envelope = dynamic_cast<CLocalImageEnvelope*>(series.GetEnvelope(i));
    const CSlicePosition* position = envelope ? envelope->GetPositionRecord() : nullptr;
    // Skipped images leave no gap, so a slice's index here can be lower than its index in the
    // series.
    if (!envelope || !position || !envelope->HasPixelData()) continue;
    SSlice s;
    s.geometry = *position;
    const auto frame = envelope->MakeRegionFrame();
    s.spacing = frame ? frame->GetPixelSpacing() : 0;
    s.columns = envelope->GetImageWidth();
    s.rows = envelope->GetImageHeight();
    const std::vector<std::int32_t>& values = envelope->Values();
    s.pixels.resize(values.size());
    // Keeps the low 16 bits: -5 is stored as 65531 and reads back as -5 in a signed slice.
    std::transform(values.begin(), values.end(), s.pixels.begin(),
                   [](std::int32_t v) { return std::uint16_t(v & 0xFFFF); });
    // One value above 32767 makes the whole slice unsigned.
    s.isUnsigned = std::any_of(values.begin(), values.end(), [](std::int32_t v) { return v > 32767; });
    if (const CSlice* slice = envelope->GetSlice()) {
      s.slope = slice->GetRescaleSlope();
      s.intercept = slice->GetRescaleIntercept();
      s.rescaleApplies = s.slope != 0;
      if (!s.rescaleApplies) s.slope = 1;
      s.units = slice->GetRescaleType();
    }
    m_slices.push_back(std::move(s));
  }
}

void C3dSequenceSource::CheckStack(bool testRegular, S3dSeriesCheck& check) const {
  if (m_check) m_check(*this, testRegular, check);
}
