/*
 * Passes the calls a study envelope makes on its IPriorsManager on to CPriorsMngr, once
 * InstallEnvelopePriors has registered the adapter.
 */
#include "viewer/priors/model/envelope_priors.h"

#include "viewer/core/debug_trace.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/priors/model/priors_mngr.h"

void CEnvelopePriorsManager::AddRepository(const std::wstring& repositoryId,
                                           const std::wstring& status) {
  m_manager.SetRepositoryStatus(repositoryId, status);
}

void CEnvelopePriorsManager::AddServer(const SServerZavazuInfo& server) {
  // A refused server is logged and dropped, so the caller can go on with the next one.
  try {
    m_manager.AddServer(server);
  } catch (CBaseException&) {
    DebugTrace(L"CEnvelopePriorsManager::AddServer: a server without a text is refused\n");
  }
}

void CEnvelopePriorsManager::UpdateArchiveStatus(CStudyEnvelope& envelope) {
  // A missing study, patient or key leaves this empty, and the status request is still sent.
  std::wstring patientKey;
  if (CStudy* study = envelope.GetStudy())
    if (CPatientInfo* patient = study->GetPatientInfo()) patientKey = patient->GetPatientCkey().value_or(L"");
  m_manager.RefreshStudyArchiveStatus(envelope, patientKey);
}

void CEnvelopePriorsManager::OnWaitingForOnline(CStudyEnvelope&, bool) {}

void InstallEnvelopePriors() {
  // Static, because SetPriorsManager receives its address and the object must outlive this call.
  static CEnvelopePriorsManager face(CPriorsMngr::GetInstance());
  static const bool installed = [] {
    SetPriorsManager(&face);
    return true;
  }();
  (void)installed;
}
