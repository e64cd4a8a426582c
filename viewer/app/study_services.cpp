/*
 * Opens studies as envelopes, each with a view adapter, and answers the start-up listeners' calls
 * about them. OpenStudy builds and opens an envelope and then files it in m_studies, where lookups
 * find it by name, identifier or pointer. m_lock guards that list, not the envelopes themselves,
 * whose bare pointers are handed out and last until CloseAll. Calls that take a study accept null
 * and then do nothing or give a neutral answer.
 */
#include "viewer/app/study_services.h"

#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_box.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/sequence.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/series/envelope_views.h"
#include "viewer/series/startup_listener.h"

// Members are destroyed in reverse order, so the view goes before the envelope it was built on;
// keep the envelope declared first.
struct CAppStudyServices::SOpenStudy {
  std::wstring name;
  std::unique_ptr<CStudyEnvelope> envelope;
  std::unique_ptr<CEnvelopeViewStudy> view;
};

CAppStudyServices::CAppStudyServices(std::function<bool()> shuttingDown)
    : m_shuttingDown(std::move(shuttingDown)) {}

CAppStudyServices::~CAppStudyServices() { CloseAll(); }

bool CAppStudyServices::IsAppShuttingDown() { return m_shuttingDown && m_shuttingDown(); }

// The caller must hold m_lock; std::mutex is not recursive, so it cannot be taken again here. Only
// addresses are compared, so an unknown pointer gives null without being followed.
CAppStudyServices::SOpenStudy* CAppStudyServices::Find(CStudyEnvelope* study) {
  for (auto& open : m_studies)
    if (open->envelope.get() == study) return open.get();
  return nullptr;
}

std::vector<CStudyEnvelope*> CAppStudyServices::Studies() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<CStudyEnvelope*> out;
  for (auto& open : m_studies) out.push_back(open->envelope.get());
  return out;
}

std::wstring CAppStudyServices::NameOf(CStudyEnvelope* study) {
  std::lock_guard<std::mutex> hold(m_lock);
  SOpenStudy* open = Find(study);
  return open ? open->name : L"";
}

CEnvelopeViewStudy* CAppStudyServices::ViewOf(CStudyEnvelope* study) {
  std::lock_guard<std::mutex> hold(m_lock);
  SOpenStudy* open = Find(study);
  return open ? open->view.get() : nullptr;
}

std::vector<CSequence*> CAppStudyServices::DisplayableSeries(CStudyEnvelope* study) {
  std::vector<CSequence*> out;
  if (!study) return out;
  for (int i = 0; i < study->GetSeriesCount(); ++i) {
    CSequence* series = study->GetSeries(i);
    // Null when the series does not offer these operations; it is then judged by its image count
    // alone.
    const IEnvelopeSeries* ops = AsEnvelopeSeries(series);
    if (!series || series->GetCount() == 0 || (ops && (ops->IsHidden() || ops->IsSpecial())))
      continue;
    out.push_back(series);
  }
  return out;
}

// The list is swapped out under the lock and taken apart outside it, so lookups made meanwhile
// find no studies instead of blocking. A second call, such as the destructor's, finds nothing to
// do.
void CAppStudyServices::CloseAll() {
  std::vector<std::unique_ptr<SOpenStudy>> studies;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    studies.swap(m_studies);
  }
  // Loading stops in every study before any is taken apart, and all views go before the first
  // envelope.
  for (auto& open : studies) open->envelope->StopLoading();
  for (auto& open : studies) open->view.reset();
  studies.clear();
}

CStudyEnvelope* CAppStudyServices::OpenStudy(const std::wstring& studyName,
                                             const SServerZavazuInfo& loadCtrl, bool) {
  if (IsAppShuttingDown()) return nullptr;
  {
    // A name already open gives the existing envelope. The lock is released again before the slow
    // work of opening.
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& open : m_studies)
      if (open->name == studyName) return open->envelope.get();
  }
  auto open = std::make_unique<SOpenStudy>();
  open->name = studyName;
  open->envelope = std::make_unique<CStudyEnvelope>(loadCtrl);
  // The listener filed the study file in the control-file cache under the study's name.
  std::unique_ptr<CConfigFileLoader> file = FindFiledStudyFile(loadCtrl, studyName);
  // The filed study file goes into the model before the study is opened; without one, opening goes
  // on regardless.
  if (file && open->envelope->GetStudy()) open->envelope->GetStudy()->InitFromLoader(std::move(file));
  // On failure the new entry was never listed, so returning destroys its envelope.
  if (!open->envelope->OpenByStudyId(studyName, 0)) {
    DebugTrace(L"CAppStudyServices::OpenStudy(%ls) failed\n", studyName.c_str());
    return nullptr;
  }
  open->view = std::make_unique<CEnvelopeViewStudy>(open->envelope.get());
  RegisterEnvelopeViewStudy(open->view.get());
  // Taken before the move below, which leaves open null.
  CStudyEnvelope* envelope = open->envelope.get();
  std::lock_guard<std::mutex> hold(m_lock);
  m_studies.push_back(std::move(open));
  return envelope;
}

CStudyEnvelope* CAppStudyServices::FindStudy(const std::wstring& studyKey, bool) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The key may be the name used for opening or the envelope's own identifier; the first match in
  // opening order is returned.
  for (auto& open : m_studies)
    if (open->name == studyKey || open->envelope->GetStudyId() == studyKey)
      return open->envelope.get();
  return nullptr;
}

void CAppStudyServices::AddImageSection(CStudyEnvelope* study, CControlSection& section,
                                        bool passThrough) {
  if (study) study->AddImageSection(&section, passThrough);
}

void CAppStudyServices::AddOverlaySection(CStudyEnvelope* study, CControlSection& section) {
  if (study) study->AddOverlaySection(&section);
}

bool CAppStudyServices::IsPendingQueueEmpty(CStudyEnvelope* study) {
  // Without a study nothing can be pending, so null counts as empty.
  return !study || study->IsExploderIdle();
}

bool CAppStudyServices::IsRemoteStudy(CStudyEnvelope* study) {
  return study && study->IsRemoteRepositoryStudy();
}

std::wstring CAppStudyServices::GetStudyValue(CStudyEnvelope* study, EStudyValue value) {
  if (!study) return {};
  CStudy* model = study->GetStudy();
  switch (value) {
    case EStudyValue::PatientName:
      // A missing model and a missing name both give an empty text.
      return model ? model->GetPatientInfo()->GetPatientName().value_or(L"") : L"";
    case EStudyValue::StudyDescription:
      return model ? model->GetStudyInfo()->GetStudyDescriptionText().value_or(L"") : L"";
    case EStudyValue::Modality:
      return study->GetModalityText();
    case EStudyValue::SeriesCount:
      return std::to_wstring(study->GetSequenceCount());
    case EStudyValue::ImageCount:
      return std::to_wstring(study->GetImageCount());
    default:
      return {};
  }
}

void CAppStudyServices::ShowMessage(const std::wstring& text) {
  TransMessageBox(text.c_str(), L"ZOR", 0, 1);
}
