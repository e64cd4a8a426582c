// A series of the model as a sequence of the export's save job: its envelopes in display order,
// each slice seen as a save-job image numbered (series number, display position). An envelope
// without a slice stays in the list (the job then fails with its loading error).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "viewer/dicom/save_sequence.h"
#include "viewer/model/slice_save_image.h"

class CSequenceImpl;

class CSequenceSaveSource : public ISaveJobSequence {
 public:
  CSequenceSaveSource(CSequenceImpl* sequence, CSliceSaveImage::HeaderDownload download,
                      int seriesNumber);
  ~CSequenceSaveSource() override;

  // Rebuilt on each call; the images live until the next call or the source goes.
  std::vector<ISaveJobImage*> ImagesInDisplayOrder() override;
  bool IsExcluded() const override { return m_excluded && m_excluded(); }

  // The owner's exclusion test (a positive marker count); none: never excluded.
  std::function<bool()> m_excluded;

 private:
  CSequenceImpl* m_sequence;
  CSliceSaveImage::HeaderDownload m_download;
  int m_seriesNumber;
  std::vector<std::unique_ptr<CSliceSaveImage>> m_images;
};
