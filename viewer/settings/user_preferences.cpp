/*
 * Reads the user preferences from one sectioned resource into a table of section records and
 * stores them back. WaitLoaded starts a named thread once and waits for its event, while Load does
 * the reading on whichever thread calls it, under m_lock. Load keeps a copy of the file, which
 * SaveAll merges with the records, and snapshots of the notes and navigator states, which the two
 * close-time saves compare against. m_dataLock guards these results and is taken inside m_lock, so
 * the reverse order must be avoided.
 */
#include "viewer/settings/user_preferences.h"

#include <exception>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/settings/app_settings.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/settings_resources.h"

namespace {

// Upper limit of the wait in WaitLoaded, in milliseconds: one minute.
constexpr DWORD kGetWaitMs = 60000;

const wchar_t kScroll[] = L"SCROLL";
const wchar_t kColorSpecs[] = L"Color Specs";
const wchar_t kNavigator[] = L"Navigator";
const wchar_t kMisc[] = L"Misc";
const wchar_t kLabelSpine[] = L"LabelSpineOptions";

// The scroll options read and write through their own names.
class CScrollSection : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override { GetScrollOptions().Load(section); }
  void Write(CControlSectionModel& section) override { GetScrollOptions().Save(section); }
};

// Table order is the order in which Load reads the sections and in which SaveAll appends those
// missing from the file. The table does not own the records; here they are static or process-wide
// objects. The two null records can be filled in through SetSectionRecord.
std::vector<CUserPreferences::SSection> DefaultSections() {
  static CScrollSection scroll;
  return {
      {kScroll, &scroll, true},
      {kColorSpecs, nullptr, true},
      {kNavigator, nullptr, true},
      {L"Study Category Indication", &CStudyCategoryIndication::Instance(), true},
      {L"3d Anchors", &C3dAnchorOptions::Instance(), true},
      {L"Viewed Images Indicat", &CViewedIndicatOptions::Instance(), true},
      {kMisc, &CMiscOptions::Instance(), true},
      {L"Auto Launch Bookmark Setting", &CAutoLaunchOptions::Instance(), true},
      {L"Cine", &CCineConfig::Instance(), true},
      {kLabelSpine, &CLabelSpineDlgOptions::Instance(), false},
      {L"VUZ", &CXEDPreferences::Instance(), true},
  };
}

// An account name as one folder name: separators and the two dot names are replaced.
std::wstring FolderName(std::wstring name) {
  for (wchar_t& c : name)
    if (c == L'\\' || c == L'/' || c == L':') c = L'_';
  // As a folder name ".." would lead out of the "User preferences" folder. A name such as "a\b:c"
  // has already become "a_b_c" at this point.
  if (name == L"." || name == L"..") name = L"_";
  return name;
}

}  // namespace

CUserPreferences::CUserPreferences() : CUserPreferences(DefaultSections()) {}

CUserPreferences::CUserPreferences(std::vector<SSection> sections)
    : m_sections(std::move(sections)) {}

CUserPreferences::~CUserPreferences() {
  // A load thread still running uses this object: wait for its end (the thread itself is
  // bounded by the transports' time-outs).
  bool started;
  {
    // The lock is released again before the wait: the load thread needs it in Load, so waiting
    // while holding it would deadlock.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    started = m_loadStarted;
  }
  if (started) m_events->loaded.Wait(INFINITE);
}

CUserPreferences& CUserPreferences::Instance() {
  static CUserPreferences preferences;
  return preferences;
}

CUserPreferences& CUserPreferences::Get() { return Instance().WaitLoaded(); }

// Returns after a load, a failed load or the time-out alike, so a caller that must know the
// outcome asks IsLoaded.
CUserPreferences& CUserPreferences::WaitLoaded() {
  if (!IsLoaded()) {
    AsyncLoad();
    m_events->loaded.Wait(kGetWaitMs);
  }
  return *this;
}

// Needs just m_dataLock, so it answers at once even while a load holds m_lock.
bool CUserPreferences::IsLoaded() const {
  std::lock_guard<std::mutex> hold(m_dataLock);
  return m_loaded;
}

bool CUserPreferences::IsLoadStarted() const {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_loadStarted;
}

void CUserPreferences::AsyncLoad() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // The flag is not cleared after a failure, so the thread is started at most once per object; a
  // retry goes through Load.
  if (m_loadStarted || IsLoaded()) return;
  m_loadStarted = true;
  CWorkerThread* thread = BeginNamedThread(kThreadName, &LoadUserPreferencesThread, this);
  if (!thread) {
    DebugTrace(L"CUserPreferences::AsyncLoad: the load thread could not be created\n");
    // No thread will signal the end, so it is signalled here; otherwise WaitLoaded would sit out
    // its full time and the destructor would wait forever.
    m_events->loaded.Set();
    return;
  }
  // Waits with m_lock held. This works because the thread sets the started event before Load asks
  // for that lock.
  m_events->started.Wait(INFINITE);
}

int CUserPreferences::LoadUserPreferencesThread(void* argument) {
  if (!argument) return 0;
  auto* self = static_cast<CUserPreferences*>(argument);
  // The events outlive the object while this thread holds them.
  const std::shared_ptr<SEvents> events = self->m_events;
  events->started.Set();
  // An exception must not leave the thread function, and the event below has to be set on failure
  // too, or waiters would hang.
  try {
    self->Load();
  } catch (const std::exception& e) {
    DebugTrace(L"CUserPreferences::LoadUserPreferencesThread: %s\n",
               plat::Utf8ToWide(e.what()).c_str());
  } catch (...) {
    DebugTrace(L"CUserPreferences::LoadUserPreferencesThread: load failed\n");
  }
  // Load sets this event itself on success alone; this call covers its failures.
  events->loaded.Set();
  return 0;
}

void CUserPreferences::SetError(const std::wstring& text) {
  std::lock_guard<std::mutex> hold(m_dataLock);
  m_error = text;
}

std::wstring CUserPreferences::LastError() const {
  std::lock_guard<std::mutex> hold(m_dataLock);
  return m_error;
}

// Empty until a load or a store has succeeded.
std::wstring CUserPreferences::LastFileText() const {
  std::lock_guard<std::mutex> hold(m_dataLock);
  return m_lastFile ? m_lastFile->SaveToText() : std::wstring();
}

void CUserPreferences::SetLocalFile(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(m_dataLock);
  m_localFile = path;
}

std::wstring CUserPreferences::LocalFile() const {
  {
    std::lock_guard<std::mutex> hold(m_dataLock);
    // A path given through SetLocalFile wins over the one built from the login name.
    if (!m_localFile.empty()) return m_localFile;
  }
  Config::IResourceServices* services = Config::GetResourceServices();
  const std::wstring login = services ? services->GetLoadCtrl().loginUser : std::wstring();
  // For the login "a/b" the path ends in "\..\User preferences\a_b\preferences.cfg", starting from
  // the program folder.
  return Config::GetProgramFolder() + L"\\..\\User preferences\\" + FolderName(login) +
         L"\\preferences.cfg";
}

// An empty result means that no request could be made, and the callers treat it as a failure. With
// transport kind 0 the same local path serves loads and stores, and the profile kind is ignored.
std::wstring CUserPreferences::Request(bool load, int profileKind) {
  Config::IResourceServices* services = Config::GetResourceServices();
  if (!services) return {};
  if (services->GetLoadCtrl().transportKind == 0) return LocalFile();
  return services->FormatResourceRequestForType(kResourceName, kResourceType, load, profileKind);
}

// Sets the error text itself, so callers just return false on null.
std::unique_ptr<Config::IResourceLoader> CUserPreferences::NewLoader() {
  Config::IResourceServices* services = Config::GetResourceServices();
  if (!services) {
    SetError(L"no resource store");
    return nullptr;
  }
  std::unique_ptr<Config::IResourceLoader> loader =
      services->CreateControlFileLoader(kResourceType, kResourceName, true);
  if (!loader) SetError(L"no loader for \"user_preferences\"");
  return loader;
}

IPreferenceSection* CUserPreferences::Record(const std::wstring& section) const {
  for (const SSection& s : m_sections)
    if (s.name == section) return s.record;
  return nullptr;
}

// A record set after a successful load is not filled from the file, because Load then returns
// without reading.
void CUserPreferences::SetSectionRecord(const std::wstring& section, IPreferenceSection* record) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (SSection& s : m_sections)
    if (s.name == section) s.record = record;
}

std::vector<CUserPreferences::SSection> CUserPreferences::GetSections() const {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_sections;
}

// Set this before the load: Load takes the snapshot for the later comparison from this record.
void CUserPreferences::SetNavigatorStateRecord(IPreferenceSection* state) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_navigatorState = state;
}

// The hook runs inside Load, on the loading thread and with m_lock held.
void CUserPreferences::SetColorSpecsReadHook(std::function<void()> hook) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_colorSpecsRead = std::move(hook);
}

// Turns a state into text that can be compared, one "key=value" line per entry in the order
// written, such as "A=1" and "B=2". A null state gives an empty text.
std::wstring CUserPreferences::StateText(IPreferenceSection* state) {
  if (!state) return {};
  CBasicControlSection scratch;
  state->Write(scratch);
  std::wstring text;
  std::vector<ControlNode> nodes;
  scratch.GetNodes(nodes);
  for (const ControlNode& node : nodes) text += node.GetKey() + L"=" + node.GetValue() + L"\n";
  return text;
}

bool CUserPreferences::Load() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // Checked under m_lock, so callers that queued up behind a running load find it done and do not
  // load again.
  if (IsLoaded()) return true;
  std::unique_ptr<Config::IResourceLoader> loader = NewLoader();
  if (!loader) return false;
  if (loader->IsCached()) loader->SetProfileFallback(true);
  const std::wstring request = Request(true, Config::PROFILE_ANY);
  if (request.empty()) {
    SetError(L"empty request for \"Default.UserPreferences\"");
    return false;
  }
  // Records are untouched up to here, and m_loaded stays false, so a later call can try again.
  if (!loader->Load(request, 0)) {
    SetError(L"\"Default.UserPreferences\" could not be loaded");
    return false;
  }
  CControlFileModel& model = loader->GetModel();
  for (const SSection& s : m_sections) {
    CBasicControlSection* section = model.FindSection(s.name);
    // A record whose section is missing keeps its start values; Read is not called with an empty
    // section in its place.
    if (!section) continue;
    if (s.record) s.record->Read(*section);
    if (s.name == kColorSpecs && m_colorSpecsRead) {
      m_colorSpecsRead();
    } else if (s.name == kNavigator) {
      // Built before m_dataLock is taken, so the record's Write does not run under that lock.
      std::wstring snapshot = StateText(m_navigatorState);
      std::lock_guard<std::mutex> data(m_dataLock);
      m_navigatorSnapshot = std::move(snapshot);
    } else if (s.name == kMisc) {
      if (auto* misc = dynamic_cast<CMiscOptions*>(s.record)) {
        std::lock_guard<std::mutex> data(m_dataLock);
        m_notesSnapshot = misc->notesState;
      }
    }
  }
  {
    std::lock_guard<std::mutex> data(m_dataLock);
    // The model belongs to the loader, which is destroyed on return, so a copy is kept for
    // SaveAll.
    m_lastFile = model.Copy();
    m_loaded = true;
    m_error.clear();
  }
  m_events->loaded.Set();
  return true;
}

bool CUserPreferences::StoreModel(Config::IResourceLoader& loader) {
  Config::IResourceServices* services = Config::GetResourceServices();
  if (!services) return false;
  // Cached copies are dropped before the store, and so also when the store then fails.
  services->RemoveAllCachedItems(kResourceType);
  const std::wstring request = Request(false, Config::PROFILE_PRIVATE);
  if (request.empty() || !loader.Save(request, 0)) {
    SetError(L"\"Default.UserPreferences\" could not be stored");
    return false;
  }
  std::lock_guard<std::mutex> data(m_dataLock);
  // Replaced after a successful store, so the next SaveAll builds on the text that was really
  // stored.
  m_lastFile = loader.GetModel().Copy();
  m_error.clear();
  return true;
}

bool CUserPreferences::SaveAll() {
  std::unique_ptr<Config::IResourceLoader> loader = NewLoader();
  if (!loader) return false;
  CControlFileModel& model = loader->GetModel();
  {
    // The sections of the last loaded file come first, so that what is not written here
    // (the spine-label options, sections of other versions) is stored again unchanged.
    std::lock_guard<std::mutex> data(m_dataLock);
    // Without a loaded file the result holds just the sections written from records.
    if (m_lastFile) {
      const int count = m_lastFile->GetSectionCount();
      for (int i = 0; i < count; ++i) {
        // Lines before the first section are the reply's, not the file's.
        CBasicControlSection* s = m_lastFile->GetSection(i);
        if (s && s->GetName() != kNoNameSection) model.AddSection(s->Copy());
      }
    }
  }
  for (const SSection& s : m_sections) {
    // A section without a record keeps the text copied from the loaded file above.
    if (!s.writtenBySaveAll || !s.record) continue;
    CBasicControlSection* section = model.FindSection(s.name);
    if (section) {
      // Emptied first, so keys the record does not write disappear: an "Unknown=5" in "Cine" is
      // gone after the save.
      section->Reset();
    } else {
      section = model.AddSection(s.name);
    }
    if (!section) {
      SetError(L"section \"" + s.name + L"\" could not be made");
      return false;
    }
    s.record->Write(*section);
  }
  const bool stored = StoreModel(*loader);
  // The records are told about failed stores too, through the argument.
  for (const SSection& s : m_sections)
    if (s.writtenBySaveAll && s.record) s.record->AfterStore(stored);
  return stored;
}

bool CUserPreferences::SaveOneSectionIfChanged(const std::wstring& name,
                                               IPreferenceSection* state,
                                               const std::wstring& snapshot) {
  // False covers both an unchanged state and a failed save; the error text is not set for the
  // unchanged case.
  if (!state || StateText(state) == snapshot) return false;
  std::unique_ptr<Config::IResourceLoader> loader = NewLoader();
  if (!loader) return false;
  // Starts from the stored file and not from the records, so unsaved changes in other sections
  // stay out.
  const std::wstring request = Request(true, Config::PROFILE_ANY);
  if (request.empty() || !loader->Load(request, 0)) return false;
  CBasicControlSection* section = loader->GetModel().FindSection(name);
  // A section missing from the stored file is not added, and nothing is stored.
  if (!section) return false;
  // Written over the existing entries without a reset, so other keys of the section, such as "Hide
  // ProgressBar" in "Misc", survive.
  state->Write(*section);
  return StoreModel(*loader);
}

namespace {

// The notes window state of a misc record as a section writer.
class CNotesStateWriter : public IPreferenceSection {
 public:
  explicit CNotesStateWriter(const CExamNotesWndState& state) : m_state(state) {}
  void Read(CControlSectionModel&) override {}
  void Write(CControlSectionModel& section) override { m_state.Write(section); }

 private:
  const CExamNotesWndState& m_state;
};

}  // namespace

bool CUserPreferences::SaveNotesStateIfChanged() {
  auto* misc = dynamic_cast<CMiscOptions*>(Record(kMisc));
  if (!misc) return false;
  CExamNotesWndState snapshot;
  {
    std::lock_guard<std::mutex> data(m_dataLock);
    snapshot = m_notesSnapshot;
  }
  if (misc->notesState == snapshot) return false;
  CNotesStateWriter writer(misc->notesState);
  // The change was already found by comparing the states above. StateText gives an empty text or
  // one ending in a line feed, so this snapshot cannot match and the save goes ahead.
  return SaveOneSectionIfChanged(kMisc, &writer, std::wstring(L"\x1"));
}

bool CUserPreferences::SaveNavigatorStateIfChanged() {
  std::wstring snapshot;
  {
    std::lock_guard<std::mutex> data(m_dataLock);
    snapshot = m_navigatorSnapshot;
  }
  return SaveOneSectionIfChanged(kNavigator, m_navigatorState, snapshot);
}

// Both fields are set before SaveAll because it writes them from the record, so misc must be the
// record in the preferences' own table. They stay set when the store fails.
bool AnswerVoiLutQuestion(CUserPreferences& preferences, CMiscOptions& misc, bool useVoiLut) {
  misc.useVoiLut = useVoiLut;
  misc.voiLutChoiceMade = true;
  return preferences.SaveAll();
}
