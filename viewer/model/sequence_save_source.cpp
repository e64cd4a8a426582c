#include "viewer/model/sequence_save_source.h"

#include "viewer/model/image_envelope.h"
#include "viewer/model/series_impl.h"

CSequenceSaveSource::CSequenceSaveSource(CSequenceImpl* sequence,
                                         CSliceSaveImage::HeaderDownload download, int seriesNumber)
    : m_sequence(sequence), m_download(std::move(download)), m_seriesNumber(seriesNumber) {}

CSequenceSaveSource::~CSequenceSaveSource() = default;

std::vector<ISaveJobImage*> CSequenceSaveSource::ImagesInDisplayOrder() {
  m_images.clear();
  std::vector<ISaveJobImage*> out;
  if (!m_sequence) return out;
  // A display order is never longer than the envelope list; positions beyond it answer none.
  for (int i = 0; i < m_sequence->GetCount(); ++i) {
    const CImageEnvelope* envelope = m_sequence->GetEnvelope(i);
    if (!envelope) continue;  // a missing envelope takes no place
    m_images.push_back(std::make_unique<CSliceSaveImage>(envelope->GetSlice(), m_download,
                                                         m_seriesNumber, i));
    out.push_back(m_images.back().get());
  }
  return out;
}
