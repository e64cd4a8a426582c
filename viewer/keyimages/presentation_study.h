// What a presentation state asks of its study, answered from the model's study envelope: the
// study's records (the study file's "STUDY_DATA" and "PATIENT_DATA") and its study key.
#pragma once

#include "viewer/keyimages/presentation_state.h"

class CStudyEnvelope;

class CEnvelopePresentationStudy : public IPresentationStudy {
 public:
  explicit CEnvelopePresentationStudy(CStudyEnvelope& envelope) : m_envelope(envelope) {}
  // "Study UID" of the study's record.
  std::wstring GetStudyUid() override;
  // The study key without its series or image selection; the exam key is the same key.
  std::wstring GetStudyKey() override;
  std::wstring GetExamKey() override { return GetStudyKey(); }
  SStatePatient GetPatient() override;
  // False when the study has no Study Instance UID to write.
  bool FillGeneralStudyModule(SGeneralStudyModule& module, const std::wstring& studyKey) override;
  // The series of an image, from the images of the envelope's series.
  std::wstring ResolveSeriesUid(const std::wstring& sopInstanceUid) override;

 private:
  CStudyEnvelope& m_envelope;
};
