/*
 * Loads a study description file, keeps the loader that owns its sections, and points the patient,
 * study, privacy and reading records at those sections. Both entry points, from a path or from a
 * ready loader, run the same order: reset, take a loader, then apply its sections to the members.
 * Records borrow from the current loader, so replacing it means detaching them first. Load
 * failures go to a message box, or to a process-wide queue under a mutex while quiet loading is
 * on. The remaining queries work on what the load left behind, with archive state and online
 * request each behind a lock of its own.
 */
#include "viewer/model/study.h"

#include <mutex>

#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_model.h"
#include "viewer/model/modality.h"
#include "viewer/model/model_helpers.h"

namespace {

constexpr unsigned kStudyLoadingProblemId = 21003;
constexpr unsigned kCannotLoadStudyFileId = 21023;
constexpr unsigned kMbOk = 0x0, kMbIconExclamation = 0x30;

std::wstring Res(unsigned id) {
  return CTransEngine::GetInstance()->LoadString(id);
}

// The mutex and the queue are function-local statics, built on first use, so a message can be
// queued even during static initialization of another module.
std::mutex& QueueMutex() {
  static std::mutex m;
  return m;
}
std::vector<SQueuedStudyMessage>& Queue() {
  static std::vector<SQueuedStudyMessage> q;
  return q;
}

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = plat::ToUpper(c);
  return s;
}

// One "value/CONTAINS" or "value/EQUALS" item tested against the text.
bool ItemMatches(const std::wstring& item, const std::wstring& text) {
  // The markers are matched in upper case only, so callers pass the item through Upper first. For
  // "CT/CONTAINS" the marker is at 2, the value is "CT", and the text "CT,MR" matches; "CT/EQUALS"
  // does not match that text.
  std::size_t at = item.find(L"/CONTAINS");
  if (at != std::wstring::npos) return text.find(item.substr(0, at)) != std::wstring::npos;
  at = item.find(L"/EQUALS");
  if (at != std::wstring::npos) return text == item.substr(0, at);
  return false;
}

}  // namespace

void QueueStudyMessage(const std::wstring& text, bool exit) {
  if (text.empty() && !exit) return;
  std::lock_guard<std::mutex> lock(QueueMutex());
  Queue().push_back(SQueuedStudyMessage{text, exit});
}

// The result counts the queue, not the list: with 2 entries already in the list and 3 queued, the
// list grows to 5 and 3 is returned.
int GetQueuedStudyMessages(std::vector<SQueuedStudyMessage>& list) {
  std::lock_guard<std::mutex> lock(QueueMutex());
  list.insert(list.end(), Queue().begin(), Queue().end());
  return static_cast<int>(Queue().size());
}

// The study's descriptor keeps its kind: the loaders read local files for the local kinds and
// go to the server for the others.
CStudy::CStudy(const SServerZavazuInfo& zavazu)
    : m_zavazu(zavazu),
      m_info(std::make_unique<CControlSection>(L"CStudy_m_pInfo")),
      m_loader(std::make_unique<CConfigFileLoader>(zavazu)),
      m_copy(std::make_unique<CConfigFileLoader>(zavazu)),
      m_delayedCheckout(zavazu.delayedCheckout) {}

CStudy::~CStudy() {
  Reset();
}

// Returns the per-load state to its defaults before a new load and on destruction. Archive state
// and anchors are not touched here and carry over.
void CStudy::Reset() {
  if (m_loader) m_loader->Clear();
  if (m_copy) m_copy->Clear();
  m_info->Clear();
  m_patient.Detach();
  m_studyInfo.Detach();
  m_hipaa.Detach();
  m_reading.Detach();
  m_loaded = false;
  m_marked = false;
  m_readingEnabled = false;
  m_modalityKind = 0;
  m_checkoutHandled = false;
  m_apps.clear();  // read afresh by each load
}

void CStudy::SetStudyFileLoader(std::unique_ptr<CConfigFileLoader> loader) {
  // The caller's pointer already is the current loader, so two owners hold one object. Releasing
  // the argument prevents a double delete.
  if (loader.get() == m_loader.get()) {
    (void)loader.release();
    return;
  }
  // The records point into the loader's sections: they let go of the old ones first.
  m_patient.Detach();
  m_studyInfo.Detach();
  m_hipaa.Detach();
  m_reading.Detach();
  // The study always has a loader: null leaves an empty one over the study's descriptor.
  m_loader = loader ? std::move(loader) : std::make_unique<CConfigFileLoader>(m_zavazu);
}

bool CStudy::InitFromLoader(std::unique_ptr<CConfigFileLoader> loader) {
  // Must come before the loader is adopted, because Reset clears whatever loader is current and
  // would empty the new one.
  Reset();
  SetStudyFileLoader(std::move(loader));
  m_copy = m_loader->Clone();
  if (CControlSection* data = m_loader->GetSection(L"STUDY_DATA"))
    m_studyInfo.SetStudyName(data->GetData(L"Study Name").value_or(L""));
  ApplyStudyFile();
  return true;
}

bool CStudy::LoadFromFile(const std::wstring& path, bool exitOnError) {
  Reset();
  if (LoadStudyFile(path)) {
    m_studyInfo.SetStudyName(path);
    ApplyStudyFile();
    return true;
  }
  // The text resource is itself the format string, so every translation has to keep its single
  // string placeholder. The error comes from the main loader, so a failed attempt on the cached
  // copy is not what gets reported.
  const std::wstring message =
      plat::Format(Res(kCannotLoadStudyFileId).c_str(), m_loader->GetLastLoadError().c_str());
  // A quiet load must not open a dialog or end the application; both the text and the exit request
  // are left in the queue.
  if (QuietLoadCount.load() != 0) {
    QueueStudyMessage(message, exitOnError);
  } else {
    plat::DebugOutput(message + L"\n");
    TransMessageBoxEx(nullptr, message.c_str(), Res(kStudyLoadingProblemId).c_str(),
                      kMbOk | kMbIconExclamation, 0);
    if (exitOnError)
      if (CMainApplicationFunctionality* app = GetMainApplication()) app->ExitApplication(-1);
  }
  return false;
}

bool CStudy::LoadStudyFile(const std::wstring& path) {
  CLoadingProgress::AddEventKind(14);
  if (!m_zavazu.voviduCacheRoot.empty() && !m_zavazu.currentStudy.empty()) {
    SServerZavazuInfo local = m_zavazu;
    // The cached copy is a local file whatever the study's own transport is, so a changed copy of
    // the descriptor is used and m_zavazu keeps its kind.
    local.transportKind = TRANSPORT_LOCAL_FILES;
    auto cached = std::make_unique<CConfigFileLoader>(local);
    // No separator is added after the root, so it must end with one: root "/c/" and study "77"
    // give "/c/77/77.std". If this load fails, the given path is tried next.
    const std::wstring file =
        m_zavazu.voviduCacheRoot + m_zavazu.currentStudy + L"/" + m_zavazu.currentStudy + L".std";
    if (cached->Load(file, false, 1)) {
      SetStudyFileLoader(std::move(cached));
      CLoadingProgress::AddEventKind(15);
      return true;
    }
  }
  const bool loaded = m_loader->Load(path, false, 1);
  if (!loaded) DebugTrace(L"+++++++++ CStudy::LoadStudyFile load FAILED !!! \n");
  m_copy = m_loader->Clone();
  CLoadingProgress::AddEventKind(15);
  return loaded;
}

void CStudy::ApplyStudyFile() {
  if (CControlSection* ris = m_loader->GetSection(L"RIS")) m_ris.CopyFrom(*ris);
  CControlSection* data = m_loader->GetSection(L"STUDY_DATA");
  // Has to precede ReadModalityKind and the archive status below, which both read from m_info.
  if (data) m_info->CopyKeys(*data);
  ReadModalityKind();
  m_institution.clear();
  if (data)
    if (auto name = data->GetData(L"Institution Name")) m_institution = *name;
  ReadApplications();
  m_patient.Attach(m_loader->GetSection(L"PATIENT_DATA"), false);
  m_studyInfo.Attach(data, false);
  m_hipaa.Attach(m_loader->GetSection(L"HIPAA"), false);
  m_reading.Attach(m_loader->GetSection(L"READING"), false);
  if (CControlSection* general = m_loader->GetSection(L"General"))
    if (auto servlet = general->GetData(L"GetImg")) m_zavazu.imageServlet = *servlet;
  // Reads through m_studyInfo, so it needs the Attach above. A remote repository counts as hot
  // even when the file carries an archive status.
  if (IsRemoteRepository()) {
    SetArchiveState(ARCHIVE_HOT);
  } else if (data && data->HasKey(L"ARCHIVESTATUS")) {
    SetArchiveState(DecodeArchiveState(m_info->GetIntData(L"ARCHIVESTATUS", 0)));
  }
  if (QuietLoadCount.load() == 0) CheckReadingState();
  // The mere presence of the section enables reading; a flag that is already true is never lowered
  // here.
  if (!m_readingEnabled) m_readingEnabled = m_loader->GetSection(L"READING") != nullptr;
  m_loaded = true;
}

void CStudy::ReadModalityKind() {
  const auto modality = m_info->GetData(L"Modality");
  if (!modality) return;
  const int kind = MainModalityOfList(modality->c_str());
  // An unrecognized modality list yields 0 and leaves the earlier kind in place.
  if (kind != 0) m_modalityKind = kind;
}

void CStudy::ReadApplications() {
  CControlSection* list = m_loader->GetSection(L"Vq_APPLICATIONS");
  if (!list) return;
  const int count = list->GetIntData(L"Number of Apps", 0);
  if (count <= 0) return;
  m_apps.reserve(m_apps.size() + static_cast<std::size_t>(count));
  for (int n = 1; n <= count; ++n) {
    CControlSection* s = m_loader->GetSection(plat::Format(L"%s#%d", L"APP", n));
    // Gaps in the numbering are skipped, so an index in m_apps need not be n - 1: with APP#2
    // absent, APP#3 lands at index 1.
    if (!s) continue;
    SWorkstationApp app;
    app.name = s->GetData(L"Name").value_or(L"");
    app.label = s->GetData(L"Label").value_or(L"");
    app.level = s->GetIntData(L"Level", 0);
    app.tooltip = s->GetData(L"Tooltip").value_or(L"");
    app.seriesModalities = s->GetData(L"Series Modalities").value_or(L"");
    app.examModalities = s->GetData(L"Exam Modalities").value_or(L"");
    m_apps.push_back(std::move(app));
  }
}

// The pointer refers into m_apps and is valid only until the next load clears or refills it.
const SWorkstationApp* CStudy::GetApplicationAt(int index) const {
  if (index < 0 || index >= static_cast<int>(m_apps.size())) return nullptr;
  return &m_apps[static_cast<std::size_t>(index)];
}

bool CStudy::IsApplicationApplicable(const std::wstring& name,
                                     const std::wstring& modalities) const {
  const std::wstring text = Upper(modalities);
  for (const auto& app : m_apps) {
    // Several entries may share a name; the search goes on until one of them has a matching rule.
    if (app.name != name) continue;
    std::wstring rules = Upper(app.examModalities);
    const bool hasComma = rules.find(L',') != std::wstring::npos;
    std::size_t comma;
    while ((comma = rules.find(L',')) != std::wstring::npos) {
      if (ItemMatches(rules.substr(0, comma), text)) return true;
      rules.erase(0, comma + 1);
    }
    if (!hasComma && !rules.empty() && ItemMatches(rules, text)) return true;
  }
  return false;
}

// A target produced by the modality filter decides alone; the stored kind counts only when the
// filter gives none.
bool CStudy::IsMammography() {
  std::wstring target;
  if (GetModalityFilter()->Apply(&m_studyInfo, target))
    return StringToModality(target.c_str()) == 27;
  return m_modalityKind == 27;
}

CControlSectionModel* CStudy::GetTimeFormatsSection() {
  return m_loader ? m_loader->GetSection(L"TIME_FORMATS") : nullptr;
}

void CStudy::CopyPatientSizeAndWeight(CControlSectionModel& section) {
  for (const wchar_t* key : {L"Patient Weight", L"Patient Size"}) {
    const OptText value = m_patient.GetString(key);
    // A value the patient record lacks leaves the section's own entry standing.
    if (!value) continue;
    section.RemoveEntry(key);
    section.AddEntry(key, *value);
  }
}

std::wstring CStudy::ResolveStudyFilePath(const std::wstring& path) {
  return ResolvePath(m_loader ? m_loader->GetSourceText() : L"", path);
}

std::wstring CStudy::GetRepositoryName() const {
  const std::wstring& name = m_studyInfo.GetStudyName();
  const std::size_t star = name.find(L'*');
  // "East*Smith" gives "East", while "*Smith" has its star at 0 and falls through to "Local".
  if (star != std::wstring::npos && star > 0) return name.substr(0, star);
  return L"Local";
}

int CStudy::GetArchiveState() {
  CLock lock(&m_lockA);
  return m_archiveState;
}

void CStudy::SetArchiveState(int state) {
  CLock lock(&m_lockA);
  m_archiveState = state;
}

bool CStudy::IsOnlineRequested() {
  CLock lock(&m_lockB);
  return m_onlineRequested;
}

void CStudy::SetOnlineRequested(bool requested) {
  CLock lock(&m_lockB);
  m_onlineRequested = requested;
}

// The two locks are taken one after the other, never nested, so no lock order arises; the state
// may change between the two reads.
bool CStudy::IsColdAndNotRequested() {
  return GetArchiveState() == ARCHIVE_COLD && !IsOnlineRequested();
}

// Looks at the stored kind alone and, unlike IsMammography, does not consult the modality filter.
bool CStudy::IsMrUsOrMammography() const {
  return m_modalityKind == 2 || m_modalityKind == 4 || m_modalityKind == 27;
}
