// The annotation image over the data model's objects: a slice with its header section, the
// image envelope's display state (zoom, series texts, key-image mark) and the study's patient
// and study records. What these objects do not hold (bed position, overlays, calibration, the
// application's settings) answers absent; a viewport derives from it to add its own.
#pragma once

#include "viewer/annotations/annotation_image.h"

class CImageEnvelope;
class CSlice;
class CStudyModel;

class CSliceAnnotationImage : public IAnnotationImage {
 public:
  // None of them is owned; each may be null (the envelope's slice is used without a slice).
  CSliceAnnotationImage(CSlice* slice, const CImageEnvelope* envelope, CStudyModel* study);

  bool HasSlice() const override { return m_slice != nullptr; }
  bool IsHeaderComplete() const override;
  bool HasValue(const std::wstring& name) const override;
  std::wstring GetValueText(const std::wstring& name) const override;
  double GetValueNumber(const std::wstring& name, double def) const override;
  std::vector<std::wstring> GetImageTypeValues() const override;
  int GetModalityCode() const override;
  int GetImageNumber() const override;
  int GetColumns() const override;
  int GetRows() const override;
  double GetPixelSpacing(int which) const override;
  int GetFrameNumber() const override;
  std::optional<DateValue> GetImageTime() const override;
  std::optional<DateValue> GetImageDate() const override;
  std::optional<DateValue> GetAcquisitionTime() const override;
  double GetSliceThickness() const override;
  bool HasFilterResults() const override;
  SAnnotationWindow GetPaletteWindow() const override;
  int GetPalettePresetKind() const override;
  bool IsKeyImage() const override;
  std::wstring GetDiffusionBValueText() const override;
  double GetZoom() const override;
  std::wstring GetSeriesDescription() const override;
  std::wstring GetFieldOfViewText() const override;
  const CPatientInfo* GetPatientInfo() const override;
  const CStudyInfo* GetStudyInfo() const override;
  std::wstring GetStudyInstitution() const override;
  int GetStudyModalityCode() const override;
  bool IsMammographyStudy() const override;

 private:
  CSlice* m_slice;
  const CImageEnvelope* m_envelope;
  CStudyModel* m_study;
};
