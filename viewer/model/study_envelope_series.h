// The image series of a study envelope: the series class with the operations the envelope asks
// of its series, made when no series module installs its own maker.
#pragma once

#include "viewer/model/sequence.h"
#include "viewer/model/study_envelope_faces.h"

class CEnvelopeImageSeries : public CSequence, public IEnvelopeSeries {
 public:
  explicit CEnvelopeImageSeries(const SServerZavazuInfo& server);

  // Loads from "SERIES#<seriesIndex+1>" (its values) and the file's image sections.
  bool ReadFromStudyFile(CControlFileModel& file, CStudyEnvelope& envelope, int seriesIndex,
                         int counter) override;
  int GetSeriesIndex() const override;
  int GetSeriesNumber() const override;
  int GetSeriesKey() const override { return GetSeriesIndex(); }
  int GetModalityCode() const override { return CSequence::GetModalityCode(); }
  std::wstring GetUid() const override;
  std::wstring GetSecondUid() const override;
  bool IsHidden() const override { return false; }
  bool IsSpecial() const override { return IsDocumentsReformatted(); }
  bool IsReconstruction() const override { return false; }
  void SetDisplayOrder(int order) override;
  int GetSliceCount() const override { return GetCount(); }
  CSlice* GetSlice(int index) const override { return CSequenceImpl::GetSliceAt(index); }
  // The image at the index: a placeholder there is replaced, missing positions before it are
  // filled with placeholders.
  CSlice* AddImage(int index, bool addFlag) override;
  void StartLoadAll(int argument) override { (void)argument; }
  void Stop() override {}
  bool IsReadyFor(int argument) const override {
    (void)argument;
    return IsReady();
  }
  bool HasPendingImage() const override { return AnyImagePending(); }
  std::int64_t GetMemoryTotal() const override { return GetTotalPixelMemory(); }
  std::int64_t GetDataSize() const override { return GetTotalPixelBytes(); }
};
