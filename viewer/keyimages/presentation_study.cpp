/*
 * Answers a presentation state's questions about its study by reading the envelope's study,
 * patient and series objects on each call, with nothing cached here. Missing text becomes an empty
 * string, and a missing study gives an empty or false result instead of an error. Dates are passed
 * on in DICOM form when their status is valid.
 */
#include "viewer/keyimages/presentation_study.h"

#include "viewer/dicom/report_modules.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"

namespace {

SDateTime ToDicom(const DateValue& d) {
  return {d.date, d.status == DateStatus::valid ? SDateTime::VALID
                  : d.status == DateStatus::null ? SDateTime::NULLVALUE
                                                 : SDateTime::INVALID};
}

}  // namespace

std::wstring CEnvelopePresentationStudy::GetStudyUid() {
  CStudy* study = m_envelope.GetStudy();
  return study ? study->GetStudyInfo()->GetString(L"Study UID").value_or(L"") : L"";
}

std::wstring CEnvelopePresentationStudy::GetStudyKey() { return m_envelope.GetStudyId(); }

SStatePatient CEnvelopePresentationStudy::GetPatient() {
  SStatePatient p;
  CStudy* study = m_envelope.GetStudy();
  if (!study) return p;
  CPatientInfo* info = study->GetPatientInfo();
  p.name = info->GetPatientName().value_or(L"");
  p.id = info->GetPatientId().value_or(L"");
  p.issuer = info->GetIssuerOfPatientId().value_or(L"");
  p.sex = info->GetPatientSex().value_or(L"");
  const DateValue birth = info->GetBirthDate();
  // A null or invalid birth date leaves the field as SStatePatient constructs it, so the
  // conversion is skipped.
  if (birth.status == DateStatus::valid) p.birthDate = ToDicom(birth);
  return p;
}

bool CEnvelopePresentationStudy::FillGeneralStudyModule(SGeneralStudyModule& module,
                                                        const std::wstring& studyKey) {
  CStudy* study = m_envelope.GetStudy();
  if (!study) return false;
  // A non-empty studyKey is written as the Study Instance UID in place of the study's own. Both
  // early returns come before the first Set, so a false result leaves the module untouched.
  const std::wstring uid = studyKey.empty() ? GetStudyUid() : studyKey;
  if (uid.empty()) return false;
  CStudyInfo* info = study->GetStudyInfo();
  module.studyInstanceUid.Set(uid);
  const DateValue date = info->GetStudyDate(), time = info->GetStudyTime();
  // Date and time are checked separately, so a study with a valid date and no valid time still
  // gets its date; the text attributes below are set even when empty.
  if (date.status == DateStatus::valid) module.studyDate.Set(ToDicom(date));
  if (time.status == DateStatus::valid) module.studyTime.Set(ToDicom(time));
  module.referringPhysicianName.Set(info->GetReferringPhysicianRaw().value_or(L""));
  module.studyId.Set(info->GetStudyNumber().value_or(L""));
  module.accessionNumber.Set(info->GetZavazuionNumber().value_or(L""));
  module.studyDescription.Set(info->GetStudyDescriptionText().value_or(L""));
  return true;
}

// Searches series by series and returns at the first image whose id equals the UID, so the cost
// grows with the number of images. Null series and slices are passed over, and an unknown image
// gives an empty string.
std::wstring CEnvelopePresentationStudy::ResolveSeriesUid(const std::wstring& sopInstanceUid) {
  for (int s = 0; s < m_envelope.GetSequenceCount(); ++s) {
    const IEnvelopeSeries* series = AsEnvelopeSeries(m_envelope.GetSequence(s));
    if (!series) continue;
    for (int i = 0; i < series->GetSliceCount(); ++i) {
      const CSlice* slice = series->GetSlice(i);
      if (slice && slice->GetImageId() == sopInstanceUid) return series->GetUid();
    }
  }
  return {};
}
