// Loading and saving study parts: on demand or on a load thread, saves of a copy on a save
// thread, the process-wide cache of loaded control files, and the load routes of each storage
// kind (control file, database object, "hx" archive, "nio" objects through the pipe loader).
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "viewer/foundation/date_time.h"
#include "platform/base/text.h"
#include "tessal/payloads/zip_buffers.h"
#include "tessal/server/total_load_token.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"
#include "viewer/model/display_scopes.h"
#include "viewer/model/pipe_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_faces.h"

namespace {

using CacheKey = std::tuple<std::wstring, std::wstring, std::wstring, std::wstring>;

// Guards ControlFileCache, both the map and the control files in it.
std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}

// Keyed by part type, study id, object id and part name. Entries are only ever added, and the map
// is never deleted, so threads still running at process exit find it intact.
std::map<CacheKey, std::unique_ptr<CConfigFileLoader>>& ControlFileCache() {
  static auto* cache = new std::map<CacheKey, std::unique_ptr<CConfigFileLoader>>;
  return *cache;
}

// The save threads run on this manager; like the cache, it is never deleted.
CThreadManager& PartThreads() {
  static auto* manager = new CThreadManager("CStudyPartThreadManager");
  return *manager;
}

std::wstring Trimmed(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Empty items are dropped: " 12, ,13" gives "12" and "13".
std::vector<std::wstring> SplitIds(const std::wstring& ids) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = ids.find(L',', start);
    std::wstring item = Trimmed(ids.substr(start, end == std::wstring::npos ? end : end - start));
    if (!item.empty()) out.push_back(std::move(item));
    if (end == std::wstring::npos) return out;
    start = end + 1;
  }
}

// Off when the variable is unset; atoi gives 0 for text that is not a number, so only a positive
// number switches it on.
bool DebugFolderOn() {
  const char* v = std::getenv("ZOR_SAVE_STUDY_PARTS");
  return v && std::atoi(v) > 0;
}

// Written into a per-user private folder under the cache folder, never a shared one.
void WriteDebugFile(const std::wstring& name, const std::vector<std::uint8_t>& bytes) {
  if (!DebugFolderOn()) return;
  const std::filesystem::path dir = plat::CacheDir() / "study_parts";
  // The parent goes first because the second folder lies inside it. When either cannot be made
  // private, the dump is silently skipped.
  if (!plat::EnsurePrivateDir(plat::CacheDir()) || !plat::EnsurePrivateDir(dir)) return;
  std::wstring safe = name;
  // Ids end up in the name, so separators and colons become underscores and cannot lead into
  // another folder: "a/b.zip" is written as "a_b.zip".
  for (wchar_t& c : safe)
    if (c == L'/' || c == L'\\' || c == L':' || c == L'\0') c = L'_';
  std::ofstream out(dir / plat::WideToUtf8(safe), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing element and an element without values both give empty text, which the callers treat as
// absent.
std::wstring ElementText(CDicomFile& object, std::uint32_t tag) {
  CDicomElement* e = object.FindElement(tag);
  if (!e) return {};
  const std::vector<std::wstring> values = e->GetValues(nullptr);
  return values.empty() ? std::wstring() : Trimmed(values.front());
}

// Percent-decodes a PATH item into the load-token text; an item that does not decode passes
// unchanged.
std::wstring DecodeObjectPath(const std::wstring& path) {
  // Collected as bytes and converted once at the end, because one character may span several
  // escapes: "%C3%A9" is two bytes but a single letter.
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'%') {
      // A cut-off or non-hex escape returns the whole item as it came, not a half-decoded one.
      if (i + 2 >= path.size() || !std::iswxdigit(path[i + 1]) || !std::iswxdigit(path[i + 2]))
        return path;
      bytes.push_back(static_cast<char>(std::stoi(plat::WideToUtf8(path.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      bytes += plat::WideToUtf8(std::wstring(1, path[i]));
    }
  }
  return plat::Utf8ToWide(bytes);
}

// What a save needs after its caller has moved on. The copy is owned; the original is a bare
// pointer that may outlive its part, so it is touched only through LockIfLive.
struct SSaveWork {
  std::unique_ptr<CStudyPart> copy;
  CStudyPart* original = nullptr;
  int layoutMode = 0;
  bool commandFlag = false;
};

}  // namespace

// With no object to parse into, LoadFromFile returns false and the DICOM branches of the loaders
// skip their data.
std::unique_ptr<CDicomFile> CStudyPart::CreateDicomObject() { return nullptr; }

// One lock for the whole process, so a single server load runs at a time. ForceLoadFromServer
// takes it after the part's own lock; keep that order elsewhere to avoid a deadlock.
std::recursive_timed_mutex& CStudyPart::GetLoadLock() {
  static std::recursive_timed_mutex lock;
  return lock;
}

bool CStudyPart::StopStudyPartThreads() {
  PartThreads().Close(300000);
  return true;
}

bool CStudyPart::EnsureLoaded() {
  if (!m_lock.try_lock_for(std::chrono::milliseconds(60000))) return false;
  // The lock is already held; the guard only takes over its release. The same pattern follows each
  // try_lock in this file.
  std::unique_lock<std::recursive_timed_mutex> hold(m_lock, std::adopt_lock);
  // Checked with the lock held, because a destructor leaves the live set before it waits for this
  // lock.
  if (!IsLive(this)) return false;
  // A part without an object id has nothing to fetch and counts as loaded. Storage is tried before
  // m_loaded is looked at, and the server comes last.
  if (m_objectId.empty() || (CanUseCache() && LoadFromStorage()) || m_loaded) return true;
  return ForceLoadFromServer();
}

// Returns true once the load thread has started, not once the part is loaded. False when the part
// is locked elsewhere, already loaded or no thread could be started.
bool CStudyPart::AsyncLoad(bool notify) {
  if (!m_lock.try_lock()) return false;
  std::unique_lock<std::recursive_timed_mutex> hold(m_lock, std::adopt_lock);
  if (!IsLive(this) || m_loaded) return false;
  m_notifyAfterLoad = notify;
  struct SStart {
    CStudyPart* part;
    std::mutex mutex;
    std::condition_variable started;
    bool signalled = false;
  };
  // Shared by both threads, because this one may give up after ten seconds while the other has yet
  // to signal. The heap-allocated pointer carries the thread's own reference through the void
  // argument.
  auto start = std::make_shared<SStart>();
  start->part = this;
  auto* argument = new std::shared_ptr<SStart>(start);
  CWorkerThread* thread = BeginNamedThread(
      "LoadFromServerThread",
      [](void* arg) -> int {
        std::shared_ptr<SStart> s = std::move(*static_cast<std::shared_ptr<SStart>*>(arg));
        delete static_cast<std::shared_ptr<SStart>*>(arg);
        CStudyPart* part = s->part;
        {
          // The signal must come before LockIfLive: the starter still holds the part's lock while
          // it waits, so signalling after taking the lock would keep both waiting until the ten
          // seconds ran out.
          std::lock_guard<std::mutex> g(s->mutex);
          s->signalled = true;
        }
        s->started.notify_all();
        try {
          if (!LockIfLive(part)) return 0;
          std::unique_lock<std::recursive_timed_mutex> lock(part->m_lock, std::adopt_lock);
          part->EnsureLoaded();
          // The exchange clears the request as it reads it, so one AsyncLoad gives at most one
          // OnLoaded. The result of EnsureLoaded does not matter here.
          if (part->m_notifyAfterLoad.exchange(false)) part->OnLoaded();
        } catch (...) {
        }
        return 0;
      },
      argument);
  if (!thread) {
    // The thread never took over the argument, so it is freed here.
    delete argument;
    return false;
  }
  std::unique_lock<std::mutex> wait(start->mutex);
  return start->started.wait_for(wait, std::chrono::seconds(10), [&] { return start->signalled; });
}

// Saves a clone, so the part itself can go on changing while the thread works. The asynchronous
// form returns true when the thread has started; WaitForSave tells how the save ended.
bool CStudyPart::SaveToServer(const SLayoutContextScope& scope, int storageKind, bool synchronous) {
  auto work = std::make_unique<SSaveWork>();
  // The caller's scope may be gone when the thread runs, so its two values travel with the work
  // and are set on a new scope there.
  work->layoutMode = scope.m_layoutMode;
  work->commandFlag = scope.m_commandFlag;
  work->original = this;
  work->copy = ClonePart();
  if (!work->copy) return false;
  work->copy->SetStorageKind(storageKind);
  work->copy->m_hidden = false;
  work->copy->m_stored = true;
  // An empty object id makes the request go out as a new object instead of naming the one the part
  // came from.
  work->copy->m_objectId.clear();
  // 1 is running, 2 saved, 3 failed. Set before the thread starts, since a quick save could
  // otherwise finish first and have its result overwritten.
  m_saveState = 1;
  // Takes ownership of the work and serves both ways of saving; it captures nothing, so it can be
  // passed as a thread function.
  const auto run = [](void* arg) -> int {
    std::unique_ptr<SSaveWork> w(static_cast<SSaveWork*>(arg));
    bool ok = false;
    try {
      SLayoutContextScope layout(false, false);
      layout.m_layoutMode = w->layoutMode;
      layout.m_commandFlag = w->commandFlag;
      ok = w->copy->SaveFromServer(w->layoutMode);
      // When NotifyOwner returns true the copy is no longer this work's to delete, hence the
      // release.
      if (ok && w->copy->NotifyOwner()) (void)w->copy.release();
    } catch (CBaseException& e) {
      CReportError report;
      report.SetError(e);
    } catch (...) {
    }
    // The part that asked changes only now, and only when the save succeeded.
    if (LockIfLive(w->original)) {
      CStudyPart* part = w->original;
      if (ok) {
        part->m_modified = false;
        part->m_stored = true;
        part->m_objectId.clear();
      }
      part->m_saveState = ok ? 2 : 3;
      part->Unlock();
    }
    return ok ? 1 : 0;
  };
  if (synchronous) return run(work.release()) == 1;
  SSaveWork* raw = work.release();
  if (!BeginNamedThreadEx("SaveToServerThread", &PartThreads(), run, raw)) {
    // Ownership passes only to a thread that started; otherwise the work is freed here and the
    // state set to failed, so WaitForSave does not wait for nothing.
    delete raw;
    m_saveState = 3;
    return false;
  }
  return true;
}

// Polls every 5 ms. A timeout and a failed save both give false, and when no save is running it
// returns at once.
bool CStudyPart::WaitForSave(unsigned int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (m_saveState == 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return m_saveState == 2;
}

// Kind 0 is looked up in the control file cache, kinds 1 to 3 in their storage location. LoadItems
// gets false here and true from ForceLoadFromServer.
bool CStudyPart::LoadFromStorage() {
  if (m_objectId.empty()) return false;
  LoadItems(false);
  if (m_storageKind == 0) return LoadFromCache();
  if (m_storageKind >= 1 && m_storageKind <= 3) return LoadFromStorageLocation();
  return false;
}

bool CStudyPart::LoadFromCache() {
  if (m_objectId.empty()) return false;
  // Held through LoadCfm as well, because the file being read belongs to the cache.
  std::lock_guard<std::mutex> hold(CacheMutex());
  auto it = ControlFileCache().find({GetPartType(), m_studyId, m_objectId, GetName()});
  if (it == ControlFileCache().end() || !LoadCfm(*it->second)) return false;
  m_stored = m_loaded = true;
  m_modified = false;
  return true;
}

bool CStudyPart::LoadFromFile(const std::wstring& path) {
  std::error_code ec;
  if (!std::filesystem::exists(plat::WideToUtf8(path), ec)) return false;
  std::unique_ptr<CDicomFile> object = CreateDicomObject();
  if (!object) return false;
  if (!object->LoadAllFromPath(path)) {
    DebugTrace(L"Error loading DICOM file\n");
    return false;
  }
  // The object dies when this function returns and is not added to m_dicomObjects, so Load must
  // not keep a reference to it. The path stands in for the object id.
  return Load(path, *object, false);
}

// True means that no error came up, not that something was loaded: when no object was accepted,
// the flags stay as they were and m_loaded tells the difference.
bool CStudyPart::ForceLoadFromServer() {
  if (!m_owner || m_objectId.empty()) return false;
  if (m_owner->GetArchiveState() == 2 || m_owner->IsUnavailable()) return false;
  CReportError report;
  if (!m_lock.try_lock_for(std::chrono::milliseconds(60000))) return false;
  std::unique_lock<std::recursive_timed_mutex> hold(m_lock, std::adopt_lock);
  if (!IsLive(this)) return false;
  m_dicomData.clear();
  if (MainFrameClosing.load()) return false;
  LoadItems(true);
  bool accepted = false;
  std::wstring lastQuery;
  // Handles one parsed object. Its raw bytes are kept only when SOP class, SOP instance, modality
  // and series UID are all present, and that happens whether or not Load accepts the object. Only
  // accepted objects are kept alive in m_dicomObjects.
  const auto keep = [&](std::unique_ptr<CDicomFile> object, const std::wstring& id,
                        const std::vector<std::uint8_t>& bytes, bool append) {
    const std::wstring sopClass = ElementText(*object, 0x00080016);
    const std::wstring sopInstance = ElementText(*object, 0x00080018);
    if (!sopClass.empty() && !sopInstance.empty() && !ElementText(*object, 0x00080060).empty() &&
        !ElementText(*object, 0x0020000E).empty()) {
      m_dicomData[{sopClass, sopInstance}] = bytes;
    }
    if (Load(id, *object, append)) {
      m_dicomObjects.push_back(std::move(object));
      accepted = true;
    }
  };
  try {
    SServerZavazuInfo info = CResStore::GetLoadCtrl();
    // Local studies need neither a request nor the process-wide load lock; the object id is the
    // file name in the study's folder.
    if (info.transportKind == TRANSPORT_LOCAL_FILES) {
      // The part's control file lies beside the study's file.
      auto loader = std::make_unique<CConfigFileLoader>();
      const std::wstring path = GetLocalStudyFolder() + L"/" + m_objectId;
      if (loader->LoadControlFile(path, false, true) && LoadCfm(*loader)) {
        std::lock_guard<std::mutex> cache(CacheMutex());
        ControlFileCache().emplace(CacheKey{GetPartType(), m_studyId, m_objectId, GetName()},
                                   std::move(loader));
        m_stored = m_loaded = true;
        m_modified = false;
        return true;
      }
      return false;
    }
    if (!GetLoadLock().try_lock_for(std::chrono::milliseconds(60000))) return false;
    std::unique_lock<std::recursive_timed_mutex> loadLock(GetLoadLock(), std::adopt_lock);
    m_dicomObjects.clear();
    const std::vector<std::wstring> ids = SplitIds(m_objectId);
    if (m_storageKind == 3) {
      accepted = LoadNioObjects(report) || accepted;
    } else {
      // Declared outside the id loop, so that only the first parsed member replaces the part's
      // content and later ones are appended, across ids too. Ids "5,6" with two members each give
      // append false, true, true, true.
      bool firstMember = true;
      for (const std::wstring& id : ids) {
        // Checked again for each id, so closing the main window ends a long list early and without
        // a warning.
        if (MainFrameClosing.load()) return false;
        CRequestUrl url;
        url.SetParam(L"action", L"load");
        url.SetParam(L"type", GetPartType());
        url.SetParam(L"ncdStudy", m_studyId);
        url.SetParam(L"uidStudy", m_studyUid);
        url.SetParam(L"objectid", id);
        // Kept outside the try block so that the report below can name the request that failed.
        lastQuery = std::wstring(url.GetUrl()) + GetExtraParams();
        SServerZavazuInfo request = info;
        request.objectName = L"studypart" + request.sessionQuery + lastQuery;
        request.requestName = L"studypart";
        request.transportKind = SecureTransportKind(request.transportKind, GetWebSecurityLevel());
        CCacheHold cache(request);
        if (!cache.Get()) throw CRuntimeException(0, L"Cannot get file cache");
        std::vector<std::uint8_t> reply;
        cache.Get()->Request(std::wstring(), reply);
        // The storage kind decides how the reply is read: control file text for 0, one DICOM
        // object for 1, a zip of DICOM objects for 2.
        if (m_storageKind == 0) {
          auto loader = std::make_unique<CConfigFileLoader>();
          const std::wstring text = plat::Utf8ToWide(
              std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
          if (loader->LoadControlStream(text, true) && LoadCfm(*loader)) {
            std::lock_guard<std::mutex> lock(CacheMutex());
            ControlFileCache().emplace(CacheKey{GetPartType(), m_studyId, id, GetName()},
                                       std::move(loader));
            accepted = true;
          }
        } else if (m_storageKind == 1) {
          std::unique_ptr<CDicomFile> object = CreateDicomObject();
          if (object && object->ParseAll(reply.data(), reply.size())) {
            keep(std::move(object), id, reply, false);
          } else {
            DebugTrace(L"Error loading DICOM file\n");
          }
        } else if (m_storageKind == 2) {
          // An empty reply ends the whole load, and must be caught before unpacking.
          if (reply.empty()) {
            DebugTrace(L"No data returned for %s %s, study_ckey=%s, object_id=%s\n",
                       GetPartType().c_str(), GetName().c_str(), m_studyId.c_str(), id.c_str());
            return false;
          }
          WriteDebugFile(GetPartType() + L"_" + GetName() + L"_" + m_studyId + L"_" + id + L".zip",
                         reply);
          const std::vector<XOwnedBlock> members =
              UnpackZipFromMemory(reply.data(), static_cast<std::uint32_t>(reply.size()));
          for (const XOwnedBlock& block : members) {
            const std::vector<std::uint8_t> member(block.Data(), block.Data() + block.Size());
            std::unique_ptr<CDicomFile> object = CreateDicomObject();
            if (object && object->ParseAll(member.data(), member.size())) {
              keep(std::move(object), id, member, !firstMember);
              firstMember = false;
            } else {
              DebugTrace(L"Failed to import DICOM binary\n");
            }
          }
        }
      }
    }
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (report.HasError()) {
    report.AddContext(L"CStudyPart::ForceLoadFromServer failed. Parameters: %s.", lastQuery.c_str());
    report.ShowWarning(L"%s", CTransEngine::GetInstance()->LoadString(31134).c_str());
    return false;
  }
  // On an error this point is not reached, so the part keeps the flags it had.
  if (accepted) {
    m_stored = m_storedAfterLoad;
    m_loaded = true;
    m_modified = false;
  }
  return true;
}

// Sends one batch of pipe requests per storage, DIR and FILE, and skips other storages. True when
// at least one object was accepted by Load.
bool CStudyPart::LoadNioObjects(CReportError& report) {
  (void)report;
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  info.requestType = 40;
  bool accepted = false, warned = false, first = true;
  for (const auto& [storage, objects] : m_storageLocations) {
    const bool directory = storage == L"DIR";
    if (!directory && storage != L"FILE") continue;
    std::vector<SPipeRequest> requests;
    for (const auto& [objectId, places] : objects) {
      for (const auto& [place, paths] : places) {
        for (const std::wstring& path : paths) {
          SPipeRequest r;
          r.objectId = objectId;
          r.token = DecodeObjectPath(path);
          // A path whose token does not parse is logged and dropped; the other paths of the batch
          // still load.
          if (!tsl::ITOK::ClientCreateFromParseEx(r.token.c_str())) {
            DebugTrace(L"Invalid NIO object token: \"%s\"\n", r.token.c_str());
            continue;
          }
          r.directory = directory ? 1 : 0;
          if (IPipeObjectAdapter* adapter = GetPipeObjectAdapter())
            adapter->GetObjectReference(r.token, r.referenceA, r.referenceB);
          requests.push_back(std::move(r));
        }
      }
    }
    if (requests.empty()) continue;
    CHttpSyncPipeLoader loader(info);
    int completed = 0, failed = 0;
    std::wstring error;
    // The exception ends the remaining storages too and is reported by ForceLoadFromServer. The
    // error text goes in as an argument, so percent signs in it are not read as a format.
    if (!loader.Load(requests, 60000, completed, failed, error)) throw CRuntimeException(0, L"%s", error.c_str());
    // Partial failures warn once for the whole call, and the objects that did arrive are still
    // loaded.
    if (failed > 0 && !warned) {
      warned = true;
      CReportError box;
      box.Error(0);
      box.ShowWarning(L"%s", CTransEngine::GetInstance()->LoadString(31154).c_str());
    }
    int written = 0;
    for (SPipeRequest& r : requests) {
      // One request can bring several buffers; a null one is logged and skipped.
      for (auto& buffer : r.buffers) {
        if (!buffer) {
          DebugTrace(L"No NIO object buffer: \"%s\"\n", r.errorText.c_str());
          continue;
        }
        std::unique_ptr<CDicomFile> object = CreateDicomObject();
        if (!object) continue;
        WriteDebugFile(GetPartType() + L"_" + GetName() + L"_" + r.objectId + L"_" +
                           std::to_wstring(written++) + L".dcm",
                       *buffer);
        if (!object->ParseAll(buffer->data(), buffer->size())) {
          DebugTrace(L"Failed to import DICOM binary\n");
          continue;
        }
        const std::wstring sopClass = ElementText(*object, 0x00080016);
        const std::wstring sopInstance = ElementText(*object, 0x00080018);
        if (!sopClass.empty() && !sopInstance.empty() && !ElementText(*object, 0x00080060).empty() &&
            !ElementText(*object, 0x0020000E).empty()) {
          m_dicomData[{sopClass, sopInstance}] = *buffer;
        }
        // The first flag falls only when an object is accepted. If Load refuses the first and
        // takes the second, the second still replaces the content and the third is the first to be
        // appended.
        if (Load(r.objectId, *object, !first)) {
          first = false;
          m_dicomObjects.push_back(std::move(object));
          accepted = true;
        }
      }
    }
  }
  return accepted;
}

// Saves a state as a control file, as "nio" objects or both, depending on SaveAsIni, SaveAsNio and
// asNio. With asNio, or a positive ZOR_NIO_ONLY, the control file is left out.
bool CStudyPart::SavePresentationState(CStudyPart& state, const SLayoutContextScope& scope,
                                       std::wstring& errorText, std::wstring& objectId,
                                       bool asNio) {
  objectId.clear();
  errorText.clear();
  const char* only = std::getenv("ZOR_NIO_ONLY");
  const bool nioOnly = asNio || (only && std::atoi(only) > 0);
  if (!asNio) {
    const DateValue now = CurrentDateTime();
    state.SetCreationDate(now.date, now.status == DateStatus::valid);
  }
  // Returns true when no control file is wanted, so a skipped save does not count as failure;
  // objectId then stays empty.
  const auto saveIni = [&](CStudyPart& part, CStudyPart& idSource) {
    if (nioOnly || !part.SaveAsIni()) return true;
    if (!part.SaveFromServer(scope.m_layoutMode)) {
      errorText = L"Error saving Presentation State";
      return false;
    }
    objectId = idSource.GetObjectId();
    return true;
  };
  if (state.GetStorageKind() == 0) {
    if (!saveIni(state, state)) return false;
    // Only asNio waits for the result. Otherwise the save runs on its own thread and true means
    // that it started.
    if (state.SaveAsNio() || asNio) return state.SaveToServer(scope, 3, asNio);
    return true;
  }
  std::unique_ptr<CStudyPart> copy = state.ClonePart();
  if (!copy) return false;
  // SaveFromServer chooses its route by storage kind; left at 2 or 3, the copy would go to the
  // object sender instead of being written as a control file.
  copy->SetStorageKind(0);
  copy->SetHidden(false);
  const bool ok = saveIni(*copy, state);
  if (state.SaveAsNio() || asNio) state.SaveToServer(scope, 3, asNio);
  // Reports the control file save alone; the outcome of the other is in the state's save state.
  return ok;
}

// Two digits each for year, month, day, hour, minute and second, then the last digit of a call
// counter. Month 4, day 9, 08:05:03 in a year ending in 31, on call 12, gives "3104090805032". The
// digit repeats after ten calls, so more than ten names within one second are not distinct.
std::wstring CStudyPart::GenerateUniqueName() {
  static std::atomic<unsigned> counter{0};
  const unsigned n = counter.fetch_add(1) + 1;
  const plat::TimeParts t = plat::LocalTime();
  const bool valid = t.year != 0;
  // Without a valid local time every field prints as -1, and only the counter digit varies.
  const auto field = [valid](int v) { return valid ? v : -1; };
  const std::wstring year = valid ? plat::Format(L"%02d", t.year % 100) : std::wstring(L"-1");
  return plat::Format(L"%s%02d%02d%02d%02d%02d%s", year.c_str(), field(t.month), field(t.day),
                      field(t.hour), field(t.minute), field(t.second),
                      std::to_wstring(n % 10).c_str());
}
