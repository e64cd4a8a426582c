/*
 * Turns requests for objects of a study into renders, parses or failures. A resolver supplies file
 * paths through OnResolvedPath. RenderObject answers from descriptions already tracked, starts one
 * parse per SOP instance, or leaves the request waiting in its SOP record. Work items report back
 * as events, which ExecuteCommand hands to the On... handlers; these render the result and file
 * its description in the tracker for later requests. m_resolveLock guards paths, study records and
 * token origins, while m_buildersLock guards the map of running work items.
 */
#include "tessal/graph/tessal_graph.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/base/clock.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/file_link.h"
#include "tessal/engine/object_list.h"
#include "tessal/engine/resumable.h"
#include "tessal/engine/work_item.h"
#include "tessal/graph/parse_work_items.h"
#include "tessal/graph/ranged_path.h"
#include "tessal/server/parsing_object.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

const IID IID_ITessalBllGraph = {
    0xBC6B5AE2, 0xCAC4, 0x451D, {0x87, 0x06, 0x59, 0x7B, 0x1A, 0xBC, 0xB5, 0x3E}};

namespace {

// Shared answer for an inactive graph, a description without a source and a work item of no type.
// It is the same number IResolver::GetStatus gives when no retriever is held.
constexpr HRESULT kNotActive = 5023;
// Event codes handled by ExecuteCommand. The second object of the command is the work item for the
// done and removed events, and a file description for the prepared, parsed and described ones.
constexpr std::uint32_t kEvParseDone = 0x06271974;
constexpr std::uint32_t kEvObjectParsed = 0x06271976;
constexpr std::uint32_t kEvBuilderRemoved = 0x06271977;
constexpr std::uint32_t kEvFramePrepared = 0x06271978;
constexpr std::uint32_t kEvObjectDescribed = 0x06271979;
constexpr std::uint32_t kEvPixelWalkDone = 0x0627197C;
constexpr std::uint32_t kEvMetaPrepared = 0x0627197D;
constexpr std::uint32_t kEvMetaDone = 0x0627197E;

std::atomic<std::int32_t> g_nLiveGraphs{0};
// Source of made-up tokens for clientless test mode. It is incremented before use, so the first
// token is 1 and cannot clash with -1, which stands for no token.
std::atomic<std::int32_t> g_nTestTokens{0};

// The render description of a non-image object.
SMediaType NioDescription() {
  SMediaType mt;
  mt.kind = 5;
  mt.colorSpace = 200;  // the 32-bit value at byte 13
  return mt;
}

// Yields an empty string when the object does not offer IString, which OnParseDone then replaces
// by its default message.
std::wstring TextOf(IUnknown* text) {
  std::wstring out;
  if (IString* s = Query<IString>(text, IID_IString)) {
    out = s->GetText();
    s->Release();
  }
  return out;
}

// Owns one reference to the cache and one to the graph, both taken by RenderStudyAsync and given
// back at the end of the thread. The texts are copies because the caller's pointers need not
// outlive the call that starts the thread.
struct SRenderStudyJob {
  IResolverCache* cache;
  std::wstring node, archive, study;
  CTessalGraph* graph;
};

DWORD RenderStudyThread(void* argument) {
  auto* job = static_cast<SRenderStudyJob*>(argument);
  HRESULT hr = S_OK;
  // Stays true when no resolver is found, when it lacks IResolver, or when the resolve throws. It
  // is cleared once ResolveStudy has returned, because completing the study is handled in there.
  bool failed = true;
  IUnknown* found = nullptr;
  if (job->cache->GetResolver(job->node.c_str(), job->archive.c_str(), &found) != S_OK || !found) {
    dprintfW(1, L"No resolver configured for archive %s @ %s\n", job->archive.c_str(),
             job->node.c_str());
  } else {
    IResolver* resolver = Query<IResolver>(found, IID_IResolver);
    if (resolver) {
      try {
        hr = job->graph->ResolveStudy(resolver, job->study.c_str());
        failed = false;
      } catch (...) {
        hr = E_FAIL;
      }
      resolver->Release();
    }
    job->cache->ReleaseResolver(found);
    found->Release();
  }
  // Without this call the requests waiting for the study would never hear that no paths are
  // coming. It must precede the release of the graph below, which may be the last one.
  if (failed) job->graph->OnResolveComplete(job->study);
  job->cache->Release();
  static_cast<ITessalBllGraph*>(job->graph)->Release();
  delete job;
  return static_cast<DWORD>(hr);
}

}  // namespace

// The description owns the source reference that ReadInfo put here, so the handlers can return at
// any point without releasing it themselves.
CTessalGraph::SFileInfo::~SFileInfo() {
  if (source) source->Release();
}

CTessalGraph::CTessalGraph(IUnknown* outer)
    : CGraphBuilderBase(L"CTessalGraph", outer, nullptr), m_nCreated(plat::TickCount()) {
  InstallFileLinks();
  ++g_nLiveGraphs;
}

CTessalGraph::~CTessalGraph() {
  CTslConsole::SetTextColor(L"f0");
  dprintfW(3, L"CTessalGraph::~CTessalGraph() after %u ms\n", plat::TickCount() - m_nCreated);
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  // Server builds get the longer limit, 300000 against 20000. The threads are closed before the
  // builders are dropped, so that a resolve still running does not add items to a map being
  // emptied.
  m_threads.Close(true, Conf::IsServerBuild() ? 300000 : 20000);
  std::map<IPrioritizedObject*, IUnknown*> builders;
  {
    CZorUntimedLock g(m_buildersLock);
    // The entries are moved out under the lock and released after it, so the items' own reset code
    // runs without m_buildersLock held.
    builders.swap(m_builders);
  }
  for (auto& [face, held] : builders) {
    // An entry holds two references, one on the item and one on its IPrioritizedObject face, both
    // taken in AddPrioritizedBuilder. Both must be given back.
    ResetAndRelease(held);
    face->Release();
  }
  --g_nLiveGraphs;
}

IZorNonDelegatingUnknown* CTessalGraph::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* graph = new (std::nothrow) CTessalGraph(outer);
  // The result is written only on failure. The cast below turns a null graph into a null return
  // value.
  if (!graph && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(graph);
}

std::int32_t CTessalGraph::LiveCount() { return g_nLiveGraphs.load(); }

HRESULT CTessalGraph::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_ITessalBllGraph) return ZorGetInterface(static_cast<ITessalBllGraph*>(this), out);
  if (iid == IID_IResolverCallback)
    return ZorGetInterface(static_cast<IResolverCallback*>(this), out);
  return CGraphBuilderBase::NonDelegatingQueryInterface(iid, out);
}

void CTessalGraph::InstallFileLinks() {
  auto* links = new (std::nothrow) CFileLinkManager;
  // Without memory the graph simply goes without a new manager; the users of GetFileLinkManager
  // therefore check the pointer before releasing it.
  if (!links) return;
  // The temporary reference keeps the new manager alive during the hand-over and is dropped
  // straight after it, leaving the manager's lifetime to the graph.
  links->NonDelegatingAddRef();
  SetFileLinkManager(links);
  links->NonDelegatingRelease();
}

std::size_t CTessalGraph::BuilderCount() {
  CZorUntimedLock g(m_buildersLock);
  return m_builders.size();
}

// ---- helpers

HRESULT CTessalGraph::ReadInfo(IUnknown* object, SFileInfo* info) {
  // ERROR_INVALID_PARAMETER here means that the object is no file description at all.
  // OnObjectDescribed relies on this: it stops on that code but carries on after other failures,
  // since the fields have been passed to GetFileInfo by then.
  IRenderFileInfo* record = Query<IRenderFileInfo>(object, IID_IRenderFileInfo);
  if (!record) return ERROR_INVALID_PARAMETER;
  XUnknown* source = nullptr;
  XUnknown* second = nullptr;
  std::uint32_t type = 0;
  const HRESULT hr = record->GetFileInfo(&source, &info->token, &info->study, &info->sop,
                                         &info->frame, &info->count, &info->multiFrame,
                                         &info->description, &type, &second);
  record->Release();
  if (second) second->Release();
  // Ownership of the source passes to `info`, whose destructor releases it. The second object is
  // not used and is released at once.
  info->source = source;
  info->type = static_cast<EObjectType>(type);
  return hr;
}

// The returned pointer may refer to `place`, so callers keep that variable in scope until the
// render call is over. RenderSingle accepts null hints.
const SRenderHints* CTessalGraph::HintsOf(std::int32_t token, std::int32_t frame,
                                          SRenderHints* place) {
  return m_tracker.GetRenderHints(token, frame, place);
}

HRESULT CTessalGraph::RenderSingle(IUnknown* source, std::int32_t token, std::int32_t frame,
                                   const SMediaType& description, const SRenderHints* hints) {
  // Render receives local copies of the twelve hint bytes and of the media type, so the caller's
  // const data stays untouched. Without hints it gets a null pointer rather than twelve zero
  // bytes.
  std::uint8_t resume[12] = {};
  if (hints) std::memcpy(resume, hints->values, sizeof resume);
  SMediaType mt = description;
  return Render(source, token, frame, &mt, hints ? resume : nullptr, 0);
}

CTessalGraph::SSopRecord& CTessalGraph::SopRecord(SStudyRecord& study, const std::wstring& sop,
                                                  std::uint8_t option) {
  // The caller holds m_resolveLock. The option is stored only when the record is created; a later
  // request for the same SOP instance with another option finds the record unchanged.
  auto it = study.sops.find(sop);
  if (it == study.sops.end()) {
    it = study.sops.emplace(sop, SSopRecord()).first;
    it->second.option = option;
  }
  return it->second;
}

std::wstring CTessalGraph::NotOnArchiveText(const std::wstring& study, const std::wstring& sop) {
  return L"Could not find image on archive:\nStudy: " + study + L"\nInstance: " + sop;
}

void CTessalGraph::NotifyListeners(std::int32_t token, std::int32_t frame) {
  IMasterObjectList* list = nullptr;
  if (GetMasterObjectList(&list) == S_OK && list) {
    list->NotifySinks(token, frame);
    list->Release();
  }
}

// ---- requests

HRESULT CTessalGraph::ResolveStudy(IResolver* resolver, const wchar_t* study) {
  if (!resolver || !study || !*study) return ERROR_INVALID_PARAMETER;
  {
    CZorUntimedLock g(m_resolvedLock);
    // The study is noted before the resolve starts, so a second call gets S_FALSE even while the
    // first is still running, and nothing is resolved twice. That second call does not complete
    // the study; the first one does.
    if (!m_resolvedStudies.insert(study).second) return S_FALSE;
  }
  IResolverCallback* callback = static_cast<IResolverCallback*>(this);
  // The paths arrive synchronously inside Resolve, through OnResolvedPath. The extra reference
  // keeps the graph alive for as long as the resolver may use the callback.
  callback->AddRef();
  const HRESULT hr = resolver->Resolve(callback, study);
  callback->Release();
  // Runs for a failed resolve too. All paths have been delivered by now, so a SOP instance without
  // one can be failed. Calling it earlier would fail requests whose path is still on its way.
  OnResolveComplete(study);
  return hr;
}

HRESULT CTessalGraph::Reserved(std::int32_t value, const wchar_t* text) {
  // Only checks its arguments: a non-zero value with a non-empty text gives S_FALSE, everything
  // else is refused. S_OK is not a possible answer.
  return value != 0 && text && *text ? S_FALSE : ERROR_INVALID_PARAMETER;
}

HRESULT CTessalGraph::OnResolvedPath(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                                     const wchar_t*, std::int32_t frameCount) {
  // Stores the path, then starts what the waiting requests need: one direct render for a lone
  // non-image request, otherwise one parse for the whole SOP instance. With nobody waiting it just
  // keeps the path, and a later RenderObject starts the work.
  if (!study || !*study || !sop || !*sop || !path || !*path) return ERROR_INVALID_PARAMETER;
  std::vector<std::int32_t> tokens;
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) return lock.Result();
    // A second path for the same SOP instance replaces the first. The line below creates the study
    // record if there is none, and that record counts as outstanding until the resolve completes.
    m_paths[study][sop] = path;
    SStudyRecord& record = m_studies[study];
    auto it = record.sops.find(sop);
    if (it != record.sops.end())
      for (const auto& [token, frames] : it->second.pending) tokens.push_back(token);
  }
  if (Conf::Application.m_bClientlessTestMode) {
    // In test mode nobody needs to ask: a SOP instance without waiting requests is rendered under
    // a new token. A frame count of 3 requests frames 0, 1 and 2; a count of 0 or less requests
    // frame 0. The first request starts the parse and the others are registered with the tracker.
    // The loop ends at the first answer other than S_OK.
    if (tokens.empty()) tokens.push_back(-1);
    bool any = false;
    for (std::int32_t t : tokens) any |= t == -1;
    if (any) {
      const std::int32_t token = ++g_nTestTokens;
      HRESULT hr = S_OK;
      const std::int32_t frames = frameCount > 0 ? frameCount : 1;
      for (std::int32_t j = 0; j < frames; ++j) {
        SRenderHints place;
        hr = RenderObject(study, sop, token, j, 0, EOT_IMAGE, HintsOf(token, j, &place));
        if (hr != S_OK) break;
      }
      return hr;
    }
  }
  if (tokens.empty() || tokens.front() == -1) return S_OK;
  std::int32_t nioToken = -1, nioFrame = -1;
  bool schedule = false;
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) return lock.Result();
    // The lock was released after the tokens were copied, so the record is looked up afresh.
    // Testing and setting `started` within one hold keeps this thread and RenderObject from both
    // scheduling a parse.
    SSopRecord& r = m_studies[study].sops[sop];
    // Matches exactly one token with one frame that wants nothing but EOT_NIO. Pending {7: {0:
    // {EOT_NIO}}} gives token 7, frame 0 and skips the parse; a second token, frame or type sends
    // the SOP instance to the parser.
    if (r.pending.size() == 1 && r.pending.begin()->second.size() == 1 &&
        r.pending.begin()->second.begin()->second == std::set<EObjectType>{EOT_NIO}) {
      nioToken = r.pending.begin()->first;
      nioFrame = r.pending.begin()->second.begin()->first;
    } else if (!r.started) {
      r.started = true;
      schedule = true;
    }
  }
  if (nioToken != -1) {
    SRenderHints place;
    return RenderNonImageObject(path, nioToken, nioFrame, HintsOf(nioToken, nioFrame, &place));
  }
  // One of the waiting tokens stands for the whole parse. OnParseDone finds the SOP record from it
  // through m_origins, and from there the other waiting tokens.
  return schedule ? ScheduleParse(tokens.front(), study, sop, path) : S_OK;
}

HRESULT CTessalGraph::OnResolveComplete(const std::wstring& study) {
  if (study.empty()) return ERROR_INVALID_PARAMETER;
  struct SFail {
    std::int32_t token, frame;
    std::wstring text;
  };
  std::vector<SFail> fails;
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) return lock.Result();
    SStudyRecord& record = m_studies[study];
    // From here on RenderObject fails a request for an unknown SOP instance at once instead of
    // letting it wait. The record is created even if nothing was requested yet, so that later
    // requests see this mark.
    record.resolved = true;
    const auto paths = m_paths.find(study);
    for (auto& [sop, r] : record.sops) {
      // A SOP instance with a path keeps its requests, because its parse will answer or fail them.
      if (paths != m_paths.end() && paths->second.count(sop)) continue;
      for (const auto& [token, frames] : r.pending)
        for (const auto& [frame, types] : frames) {
          dprintfW(1, L"Failing %d:%d because the resolve did not supply a path\n", token, frame);
          fails.push_back({token, frame, NotOnArchiveText(study, sop)});
        }
      // The requests have been copied to `fails`. Clearing them keeps a repeated completion of the
      // same study from failing them a second time.
      r.pending.clear();
    }
  }
  // Outside the lock: a failure reaches the renderer's callbacks.
  for (const auto& f : fails) QuickFail(f.token, f.frame, TSL_E_NOT_ON_ARCHIVE, f.text.c_str());
  return S_OK;
}

HRESULT CTessalGraph::RenderObject(const wchar_t* study, const wchar_t* sop, std::int32_t token,
                                   std::int32_t frame, std::uint8_t option, EObjectType type,
                                   const SRenderHints* hints) {
  // The unsigned cast also rejects negative type values, which would otherwise pass the comparison
  // with EOT_COUNT.
  if (!study || !*study || !sop || !*sop || static_cast<std::uint32_t>(type) >= EOT_COUNT)
    return ERROR_INVALID_PARAMETER;
  // Results of earlier work are tried first, by token and then by SOP instance. A hit renders at
  // once and leaves the study records untouched.
  if (RenderTrackedByToken(token, frame, type) == S_OK) return S_OK;
  if (RenderTrackedBySop(study, sop, type, token, frame) == S_OK) return S_OK;
  struct SFail {
    HRESULT code;
    std::wstring text;
  };
  std::vector<SFail> fails;
  HRESULT result = S_OK;
  enum { NONE, NIO, PARSE, TRACKED } next = NONE;
  std::wstring path;
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) return lock.Result();
    if (frame != -1) {
      // Registers the request so that later events can find it: OnObjectPrepared asks by token and
      // frame, OnObjectDescribed by SOP instance. If the tracker turns either down, the call ends
      // with S_FALSE and starts nothing. Whole-object requests, frame -1, are not registered here.
      if (!m_tracker.AddRender(token, frame, hints) ||
          !m_tracker.AddSopRequest(study, sop, type, token, frame, hints))
        return S_FALSE;
    }
    // Lets OnParseDone get from the token of a parse back to the study and SOP instance it belongs
    // to.
    m_origins[token] = {study, sop};
    SStudyRecord& record = m_studies[study];
    const auto paths = m_paths.find(study);
    const bool known = paths != m_paths.end() && paths->second.count(sop);
    if (!known) {
      // An unknown path means two things. After a completed resolve the SOP instance is missing
      // and the request fails; before that, it waits in the record until OnResolvedPath or
      // OnResolveComplete settles it.
      if (record.resolved) {
        dprintfW(1, L"Auto-failing %d:%d because its SOP Instance was not found during a previous resolve (%s)\n",
                 token, frame, sop);
        fails.push_back({TSL_E_NOT_ON_ARCHIVE, NotOnArchiveText(study, sop)});
      } else {
        SSopRecord& r = SopRecord(record, sop, option);
        if (r.failed)
          fails.push_back({TSL_E_PARSE_FAILED, L"Parse failed"});
        else if (r.parsed)
          fails.push_back({TSL_E_PARSE_FAILED, L"Parse failed (1)"});
        else
          r.pending[token][frame].insert(type);
      }
    } else {
      path = paths->second.at(sop);
      // Non-image objects need no parse, so they go from the path straight to a render, whatever
      // the state of the SOP record.
      if (type == EOT_NIO) {
        next = NIO;
      } else {
        SSopRecord& r = SopRecord(record, sop, option);
        if (r.failed) {
          fails.push_back({TSL_E_PARSE_FAILED, L"Parse failed"});
        } else if (r.parsed) {
          next = TRACKED;
        } else if (!r.started) {
          // The request that starts the parse is recorded as pending too: OnObjectParsed matches
          // results against this list, and OnParseDone fails its entries if the parse fails.
          r.pending[token][frame].insert(type);
          r.started = true;
          // A request with a frame number needs nothing more while the parse runs, as it was
          // registered with the tracker above and OnObjectDescribed looks it up there.
          next = PARSE;
        } else if (frame == -1 && type == EOT_DICOM_HEADER) {
          // A whole-object header request is not in the tracker: it waits with the SOP
          // record, unless the running parse has already described the header.
          r.pending[token][frame].insert(type);
          if (RenderTrackedBySop(study, sop, type, token, frame) == S_OK) DropPending(r, token, frame, type);
        }
      }
    }
    // The renders below may take the (re-entrant) lock again.
    if (next == NIO) {
      SRenderHints place;
      result = RenderNonImageObject(path, token, frame, HintsOf(token, frame, &place));
    } else if (next == PARSE) {
      result = ScheduleParse(token, study, sop, path);
    } else if (next == TRACKED) {
      // The parse is over, so the object has to be in the tracker by now. It is looked up again
      // because its description may have come in between the attempts at the top and the taking of
      // the lock. The last attempt supplies the returned code.
      if (RenderTrackedByToken(token, frame, type) != S_OK &&
          RenderTrackedBySop(study, sop, type, token, frame) != S_OK) {
        result = RenderTrackedByToken(token, frame, type);
        if (result != S_OK) fails.push_back({TSL_E_NOT_IN_PARSE, L"Object not found during DICOM parse"});
      }
    }
  }
  // Failures reach the caller through the master list and the renderer. The return value can still
  // be S_OK, as it is for a SOP instance missing from a completed resolve.
  for (const auto& f : fails) QuickFail(token, frame, f.code, f.text.c_str());
  return result;
}

HRESULT CTessalGraph::RenderFile(const wchar_t* path, std::int32_t token, std::int32_t frame,
                                 const SMediaType* description, const SRenderHints* hints) {
  if (!path || !*path || token == 0 || !description) return ERROR_INVALID_PARAMETER;
  std::uint8_t resume[12] = {};
  if (hints) std::memcpy(resume, hints->values, sizeof resume);
  // Frame -1 means the whole file, which the base class renders itself. Otherwise the file is
  // opened here: kind 5 is rendered directly, and other kinds go through a work item, where the
  // count of -1 becomes 1.
  if (frame == -1)
    return CGraphBuilderBase::RenderFile(path, token, description, hints ? resume : nullptr);
  IFileLinkManager* links = nullptr;
  GetFileLinkManager(&links);
  IFileZavazuor* source = nullptr;
  HRESULT hr = OpenRangedFile(links, path, &source);
  if (links) links->Release();
  if (hr != S_OK) return hr;
  if (description->kind == 5)
    hr = RenderSingle(source, token, frame, *description, hints);
  else
    hr = RenderByToken(source, token, frame, -1, *description, EOT_IMAGE, hints);
  source->Release();
  return hr;
}

HRESULT CTessalGraph::RenderStudyAsync(IResolverCache* cache, const wchar_t* node,
                                       const wchar_t* archive, const wchar_t* study) {
  if (!cache) {
    dprintfW(1, L"ERROR: RenderStudyAsync(): No resolver cache\n");
    return E_POINTER;
  }
  if (!node || !*node || !archive || !*archive || !study || !*study)
    return ERROR_INVALID_PARAMETER;
  auto* job = new (std::nothrow) SRenderStudyJob{cache, node, archive, study, this};
  if (!job) return E_OUTOFMEMORY;
  // Both references must be taken before the thread starts, because it may finish and release them
  // before ZorBeginThread returns. If it does not start, they are given back here.
  cache->AddRef();
  static_cast<ITessalBllGraph*>(this)->AddRef();
  if (!ZorBeginThread("CTessalGraph::RenderStudyAsyncThread", &m_threads, &RenderStudyThread, job)) {
    cache->Release();
    static_cast<ITessalBllGraph*>(this)->Release();
    delete job;
    return E_FAIL;
  }
  // Means only that the thread is running. The outcome of the resolve is not returned to this
  // caller; requests without a path are failed through OnResolveComplete.
  return S_OK;
}

std::int32_t CTessalGraph::GetOutstandingCount() {
  // Adds the unresolved studies to the work items in hand: two studies, one of them resolved, and
  // three items give 1 + 3 = 4. The locks are taken one after the other, so the sum may mix two
  // moments, and studies count as 0 if m_resolveLock cannot be had.
  std::int32_t n = 0;
  {
    CZorLock lock(m_resolveLock);
    if (lock.IsLocked())
      for (const auto& [study, record] : m_studies) n += record.resolved ? 0 : 1;
  }
  CZorUntimedLock g(m_buildersLock);
  return n + static_cast<std::int32_t>(m_builders.size());
}

HRESULT CTessalGraph::QuickFail(std::int32_t token, std::int32_t frame, HRESULT code,
                                const wchar_t* text) {
  const wchar_t* message = text && *text ? text : L"Unspecified error";
  CTslConsole::SetTextColor(L"a0");
  dprintfW(1, L"QuickFail( %d:%d ): %s\n", token, frame, message);
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  IMasterObjectList* list = nullptr;
  HRESULT hr = GetMasterObjectList(&list);
  // Without a master list the renderer is not told either. A successful call that yields no list
  // is turned into E_FAIL so that the caller does not take it for success.
  if (hr != S_OK || !list) return hr == S_OK ? E_FAIL : hr;
  hr = list->SetFailed(token, frame);
  list->Release();
  IBaseFilter* renderer = nullptr;
  // Telling the renderer is optional: a missing renderer does not change the result, which is that
  // of SetFailed.
  if (GetRenderer(&renderer) == S_OK && renderer) {
    if (IRenderFilter* face = Query<IRenderFilter>(renderer, IID_IRenderFilter)) {
      face->RenderError(token, frame, code, message);
      face->Release();
    }
    renderer->Release();
  }
  return hr;
}

HRESULT CTessalGraph::DumpDependencies() {
  m_tracker.DumpDependencies();
  return S_OK;
}

// ---- work items

HRESULT CTessalGraph::RenderByToken(IUnknown* source, std::int32_t token, std::int32_t frame,
                                    std::int32_t count, const SMediaType& description,
                                    EObjectType type, const SRenderHints* hints) {
  if (!source) return E_POINTER;
  if (type != EOT_IMAGE && type != EOT_META) return ERROR_INVALID_PARAMETER;
  // Held to the end, so the tracker lookup, the registration and the choice to create an item form
  // one step. The lock is re-entrant, which lets RenderObject get here while holding it.
  CZorLock lock(m_resolveLock);
  if (!lock.IsLocked()) return lock.Result();
  if (RenderTrackedByToken(token, frame, type) == S_OK) return S_OK;
  if (frame != -1) m_tracker.AddRender(token, frame, hints);
  // One work item serves all frames of a token. Requests for frames 0, 1 and 2 of token 7 register
  // three renders but schedule one item; OnObjectPrepared then renders the frames that were
  // registered.
  if (!m_tokensWithItem.insert(token).second) return S_OK;
  return type == EOT_IMAGE ? ScheduleEncodedPixelParse(source, token, count, description)
                           : ScheduleMetadataGeneration(source, token, count, description);
}

HRESULT CTessalGraph::ScheduleParse(std::int32_t token, const std::wstring& study,
                                    const std::wstring& sop, const std::wstring& path) {
  auto* item = new (std::nothrow) CPrioritizedParsingObject;
  if (!item) return E_OUTOFMEMORY;
  // This reference covers set-up. Once accepted, the item lives on through the references in
  // m_builders; if Initialize or the registration fails, the release below frees it. The two
  // schedulers that follow work the same way.
  item->NonDelegatingAddRef();
  HRESULT hr = item->Initialize(static_cast<IFilterGraph*>(this), token, study.c_str(),
                                sop.c_str(), path.c_str());
  if (hr == S_OK) hr = AddPrioritizedBuilder(static_cast<IPrioritizedObject*>(item));
  item->NonDelegatingRelease();
  return hr;
}

HRESULT CTessalGraph::ScheduleEncodedPixelParse(IUnknown* source, std::int32_t token,
                                                std::int32_t count, const SMediaType& description) {
  IFileZavazuor* file = Query<IFileZavazuor>(source, IID_IFileZavazuor);
  if (!file) return E_POINTER;
  auto* item = new (std::nothrow) CPrioritizedEncodedPixelParserObject;
  // Preset for a failed allocation, which falls through to the release of `file` at the end.
  HRESULT hr = E_OUTOFMEMORY;
  if (item) {
    item->NonDelegatingAddRef();
    hr = item->Initialize(static_cast<IFilterGraph*>(this), token,
                          count > 0 ? static_cast<std::uint32_t>(count) : 1, L"", L"",
                          &description, file, nullptr);
    if (hr == S_OK) hr = AddPrioritizedBuilder(static_cast<IPrioritizedObject*>(item));
    item->NonDelegatingRelease();
  }
  file->Release();
  return hr;
}

HRESULT CTessalGraph::ScheduleMetadataGeneration(IUnknown* source, std::int32_t token,
                                                 std::int32_t count,
                                                 const SMediaType& description) {
  IFileZavazuor* file = Query<IFileZavazuor>(source, IID_IFileZavazuor);
  if (!file) return E_POINTER;
  auto* item = new (std::nothrow) CPrioritizedMetadataGenerator;
  HRESULT hr = E_OUTOFMEMORY;
  if (item) {
    item->NonDelegatingAddRef();
    hr = item->Initialize(static_cast<IFilterGraph*>(this), token,
                          count > 0 ? static_cast<std::uint32_t>(count) : 1, L"", L"",
                          &description, file);
    if (hr == S_OK) hr = AddPrioritizedBuilder(static_cast<IPrioritizedObject*>(item));
    item->NonDelegatingRelease();
  }
  file->Release();
  return hr;
}

HRESULT CTessalGraph::AddPrioritizedBuilder(IUnknown* item) {
  if (!item) return E_POINTER;
  IPrioritizedObject* face = Query<IPrioritizedObject>(item, IID_IPrioritizedObject);
  if (!face) return E_NOINTERFACE;
  {
    CZorUntimedLock g(m_buildersLock);
    // The face pointer is the key, so the same item cannot be entered twice. Only the reference
    // from the query has to be dropped here.
    if (m_builders.count(face)) {
      face->Release();
      return S_FALSE;
    }
    item->AddRef();
    // Entered before Add, because once the item is handed on, its removal event may arrive before
    // Add returns and must find the entry. A failure below takes the entry and both references
    // back.
    m_builders.emplace(face, item);
  }
  EWorkType type = ETYP_NONE;
  HRESULT hr = face->GetWorkType(&type);
  if (hr == S_OK && type == ETYP_NONE) hr = kNotActive;
  if (hr == S_OK) hr = Add(type, face);
  if (hr != S_OK) {
    {
      CZorUntimedLock g(m_buildersLock);
      m_builders.erase(face);
    }
    item->Release();
    face->Release();
    return hr;
  }
  // Both stay -1 for an item without an image identity, and the listeners are told all the same.
  std::int32_t id = -1, id2 = -1;
  ReadImageIdentity(item, &id, &id2);
  NotifyListeners(id, id2);
  return S_OK;
}

HRESULT CTessalGraph::RemovePrioritizedBuilder(IUnknown* item) {
  IPrioritizedObject* face = Query<IPrioritizedObject>(item, IID_IPrioritizedObject);
  if (!face) return S_OK;
  // The item leaves the work queue first, then the map. Its references are released outside the
  // lock.
  Remove(face);
  IUnknown* held = nullptr;
  IPrioritizedObject* key = nullptr;
  {
    CZorUntimedLock g(m_buildersLock);
    auto it = m_builders.find(face);
    // The entry is absent if a reset has already swapped the map out. Whoever takes it out of the
    // map under the lock also releases its two references, so they are given back once.
    if (it != m_builders.end()) {
      key = it->first;
      held = it->second;
      m_builders.erase(it);
    }
  }
  face->Release();
  if (key) key->Release();
  if (held) held->Release();
  return S_OK;
}

HRESULT CTessalGraph::OnParseDone(HRESULT code, IUnknown* text, IUnknown* item) {
  RemovePrioritizedBuilder(item);
  std::int32_t token = -1, unused = -1;
  struct SFail {
    std::int32_t token, frame;
  };
  std::vector<SFail> fails;
  const std::wstring message = text ? TextOf(text) : std::wstring();
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) return lock.Result();
    // The item is still usable after its removal above, since the sender of the event holds it
    // during the call.
    if (ReadImageIdentity(item, &token, &unused) != S_OK || token == -1) return E_FAIL;
    const auto origin = m_origins.find(token);
    // After a reset the maps are empty, so a late event for an old token ends here quietly.
    if (origin == m_origins.end()) return S_OK;
    const auto study = m_studies.find(origin->second.first);
    if (study == m_studies.end()) return S_OK;
    const auto sop = study->second.sops.find(origin->second.second);
    if (sop == study->second.sops.end()) return S_OK;
    SSopRecord& r = sop->second;
    // Set for failed parses too, meaning that no more results will come. Later requests then look
    // in the tracker or fail, depending on `failed`, instead of waiting.
    r.parsed = true;
    if (code != S_OK) {
      r.failed = true;
      // The whole SOP instance failed, so each waiting frame is failed: pending tokens 7 with
      // frame 0 and 9 with frames 0 and 1 give three calls. They are made after the lock is
      // released.
      for (const auto& [t, frames] : r.pending)
        for (const auto& [frame, types] : frames) fails.push_back({t, frame});
    }
  }
  for (const auto& f : fails)
    QuickFail(f.token, f.frame, code, message.empty() ? L"Unspecified error" : message.c_str());
  return S_OK;
}

HRESULT CTessalGraph::OnObjectPrepared(IUnknown* description) {
  SFileInfo info;
  HRESULT hr = ReadInfo(description, &info);
  if (hr != S_OK) return hr;
  bool wanted = false;
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) return lock.Result();
    // Asks whether RenderObject or RenderByToken has registered this frame. If not, the frame is
    // just kept in the tracker below, where a later request finds it through RenderTrackedByToken.
    wanted = m_tracker.HasRender(info.token, info.frame);
  }
  if (wanted && info.source) {
    hr = RenderSingle(info.source, info.token, info.frame, info.description, nullptr);
    NotifyListeners(info.token, info.frame);
  }
  if (IRenderFileInfo* record = Query<IRenderFileInfo>(description, IID_IRenderFileInfo)) {
    m_tracker.AddRenderByToken({info.token, info.frame}, info.type, record);
    record->Release();
  }
  return hr;
}

HRESULT CTessalGraph::OnObjectDescribed(IUnknown* description) {
  SFileInfo info;
  const HRESULT read = ReadInfo(description, &info);
  if (read == ERROR_INVALID_PARAMETER) return read;
  IRenderFileInfo* record = Query<IRenderFileInfo>(description, IID_IRenderFileInfo);
  // The header is filed before the waiting requests are read. RenderObject does the reverse,
  // adding its request and then looking for the header, so at least one side sees the other and no
  // request is missed.
  if (info.type == EOT_DICOM_HEADER)
    m_tracker.AddRenderFileInfo(info.study, info.sop, EOT_DICOM_HEADER, -1, record);
  if (info.type == EOT_DICOM_HEADER && info.source) {
    // Header requests for the whole object (frame -1) wait with the SOP record; each is
    // answered once, as frame 0 of its token like every header render.
    std::vector<std::int32_t> waiting;
    {
      CZorLock lock(m_resolveLock);
      if (!lock.IsLocked()) {
        if (record) record->Release();
        return lock.Result();
      }
      const auto study = m_studies.find(info.study);
      if (study != m_studies.end()) {
        const auto sop = study->second.sops.find(info.sop);
        if (sop != study->second.sops.end()) {
          for (const auto& [t, frames] : sop->second.pending) {
            const auto it = frames.find(-1);
            if (it != frames.end() && it->second.count(EOT_DICOM_HEADER)) waiting.push_back(t);
          }
          // Done in a second loop because DropPending erases from the map that the first loop
          // walks through.
          for (std::int32_t t : waiting) DropPending(sop->second, t, -1, EOT_DICOM_HEADER);
        }
      }
    }
    for (std::int32_t t : waiting) {
      SRenderHints place;
      RenderSingle(info.source, t, 0, info.description, HintsOf(t, 0, &place));
    }
  }
  // Objects of fewer than two frames use frame 0 whatever the description says: count 1 with frame
  // 5 gives 0, count 10 with frame 5 gives 5.
  const std::int32_t f = info.count >= 2 ? info.frame : 0;
  const bool whole = info.type == EOT_IMAGE || info.type == EOT_META;
  // Images and metadata are looked up under frame -1, as one description covers the object. Other
  // types use their own frame.
  std::int32_t token = -1, keyFrame = whole ? -1 : f;
  bool requested = false;
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) {
      if (record) record->Release();
      return lock.Result();
    }
    requested = m_tracker.LookupSopRequest(info.study, info.sop, info.type, &token, &keyFrame);
  }
  if (requested && info.source) {
    // A request that can be rendered directly ends here, and the description is not filed under
    // its SOP instance. Multi-frame images and metadata go to a work item instead, and their
    // description is filed below for further requests.
    if (!whole || (info.count < 2 && info.multiFrame == 0)) {
      SRenderHints place;
      const HRESULT hr = RenderSingle(info.source, token, f, info.description, HintsOf(token, f, &place));
      if (record) record->Release();
      return hr;
    }
    RenderByToken(info.source, token, f, static_cast<std::int32_t>(info.count), info.description,
                  info.type, nullptr);
  }
  if (info.type != EOT_DICOM_HEADER)
    m_tracker.AddRenderFileInfo(info.study, info.sop, info.type, f, record);
  if (record) record->Release();
  return read;
}

void CTessalGraph::DropPending(SSopRecord& record, std::int32_t token, std::int32_t frame,
                               EObjectType type) {
  // The caller holds m_resolveLock. Emptied inner maps are removed too: a leftover frame entry
  // would make OnParseDone fail a request already answered, and would spoil the exact match in
  // OnResolvedPath.
  const auto t = record.pending.find(token);
  if (t == record.pending.end()) return;
  const auto f = t->second.find(frame);
  if (f == t->second.end()) return;
  f->second.erase(type);
  if (f->second.empty()) t->second.erase(f);
  if (t->second.empty()) record.pending.erase(t);
}

HRESULT CTessalGraph::OnObjectParsed(IUnknown* description) {
  SFileInfo info;
  HRESULT hr = ReadInfo(description, &info);
  if (hr != S_OK) return hr;
  if (!info.source) return kNotActive;
  const bool multi = info.count > 1 || info.multiFrame != 0;
  // A result that carries a token is rendered for that token alone. With -1 the parser did not
  // know the requester, and the waiting tokens are found through the study and SOP instance.
  if (info.token != -1) {
    SRenderHints place;
    const SRenderHints* hints = HintsOf(info.token, info.frame, &place);
    if (info.count < 2) return RenderSingle(info.source, info.token, 0, info.description, hints);
    return RenderByToken(info.source, info.token, info.frame, static_cast<std::int32_t>(info.count),
                         info.description, info.type, hints);
  }
  std::int32_t frame = info.frame;
  // A single-frame object described as a whole counts as frame 0, so it matches a request pending
  // for frame 0. With count 10, frame -1 stays and takes the other branch below.
  if (frame == -1 && info.count == 1) frame = 0;
  if (info.sop.empty()) return E_FAIL;
  std::vector<std::int32_t> waiting;
  {
    CZorLock lock(m_resolveLock);
    if (!lock.IsLocked()) return lock.Result();
    const auto study = m_studies.find(info.study);
    if (study == m_studies.end()) return S_OK;
    const auto sop = study->second.sops.find(info.sop);
    if (sop == study->second.sops.end()) return S_OK;
    for (const auto& [token, frames] : sop->second.pending) {
      bool waits = false;
      if (frame != -1) {
        const auto it = frames.find(frame);
        waits = it != frames.end() && it->second.count(info.type);
      } else {
        // A whole-object description has no frame to compare, so every token waiting on this SOP
        // instance is served, whichever frame it asked for.
        waits = info.type == EOT_IMAGE || info.type == EOT_META;
      }
      if (waits) waiting.push_back(token);
    }
  }
  hr = S_OK;
  for (std::int32_t token : waiting) {
    SRenderHints place;
    const SRenderHints* hints = HintsOf(token, frame, &place);
    // Metadata needs a work item only for more than one frame. An image also needs one when it is
    // marked multi-frame while its count is 1.
    if ((multi && info.type == EOT_IMAGE) || (info.type == EOT_META && info.count > 1))
      hr = RenderByToken(info.source, token, frame, static_cast<std::int32_t>(info.count),
                         info.description, info.type, hints);
    else
      hr = RenderSingle(info.source, token, frame, info.description, hints);
  }
  return hr;
}

HRESULT CTessalGraph::RenderTrackedByToken(std::int32_t token, std::int32_t frame,
                                           EObjectType type) {
  IRenderFileInfo* record = m_tracker.TakeRenderByToken({token, frame}, type, true);
  // S_FALSE says that nothing is tracked, and callers go on to their next source. Errors from the
  // description or the render come back unchanged.
  if (!record) return S_FALSE;
  SFileInfo info;
  const HRESULT hr = ReadInfo(record, &info);
  record->Release();
  if (hr != S_OK) return hr;
  if (!info.source) return kNotActive;
  SRenderHints place;
  return RenderSingle(info.source, info.token, info.frame, info.description,
                      HintsOf(info.token, info.frame, &place));
}

HRESULT CTessalGraph::RenderTrackedBySop(const std::wstring& study, const std::wstring& sop,
                                         EObjectType type, std::int32_t token,
                                         std::int32_t frame) {
  IRenderFileInfo* record = nullptr;
  if (type == EOT_IMAGE || type == EOT_META) {
    // Multi-frame descriptions given for the whole object are filed under frame -1, so that key is
    // tried first. The requested frame comes second, and is skipped for -1 because the key would
    // be the same.
    record = m_tracker.TakeRenderFileInfo(study, sop, type, -1, false);
    if (!record && frame != -1) record = m_tracker.TakeRenderFileInfo(study, sop, type, frame, true);
  } else {
    record = m_tracker.TakeRenderFileInfo(study, sop, type, frame, true);
  }
  if (!record) return S_FALSE;
  SFileInfo info;
  const HRESULT hr = ReadInfo(record, &info);
  record->Release();
  if (hr != S_OK) return hr;
  const std::int32_t f = info.count > 1 ? frame : 0;
  if (!info.source) return kNotActive;
  SRenderHints place;
  // Rendered under the requester's token, not the one in the description, since the description
  // may have been produced for someone else.
  const SRenderHints* hints = HintsOf(token, f, &place);
  if (info.type != EOT_IMAGE || (info.count <= 1 && info.multiFrame == 0))
    return RenderSingle(info.source, token, f, info.description, hints);
  return RenderByToken(info.source, token, f, static_cast<std::int32_t>(info.count),
                       info.description, info.type, hints);
}

HRESULT CTessalGraph::RenderNonImageObject(const std::wstring& path, std::int32_t token,
                                           std::int32_t frame, const SRenderHints* hints) {
  // A render needs a real target, so -1 is refused for token and frame. The file is opened and
  // rendered as it stands under the fixed non-image description.
  if (path.empty() || token == -1 || frame == -1) return ERROR_INVALID_PARAMETER;
  IFileLinkManager* links = nullptr;
  GetFileLinkManager(&links);
  IFileZavazuor* file = nullptr;
  const HRESULT opened = OpenRangedFile(links, path, &file);
  if (links) links->Release();
  if (opened != S_OK) return opened;
  const HRESULT hr = RenderSingle(file, token, frame, NioDescription(), hints);
  file->Release();
  return hr;
}

// ---- events and reset

HRESULT CTessalGraph::ExecuteCommand(SCommandObject* command) {
  // The base class sees each command first, even when the graph is inactive. After a reset, late
  // events stop at the check below and do not touch the cleared records.
  const HRESULT base = CGraphBuilderBase::ExecuteCommand(command);
  if (!IsActive()) return kNotActive;
  IUnknown* text = command->pFirst;
  IUnknown* sender = command->pSecond;
  switch (command->nCode) {
    case kEvParseDone:
      OnParseDone(command->nParams[0], text, sender);
      return base;
    case kEvObjectParsed:
      // The one handler whose result replaces that of the base class; the results of the others
      // are dropped.
      return OnObjectParsed(sender);
    case kEvBuilderRemoved:
    case kEvMetaDone:
    case kEvPixelWalkDone:
      RemovePrioritizedBuilder(sender);
      return base;
    case kEvFramePrepared:
    case kEvMetaPrepared:
      OnObjectPrepared(sender);
      return base;
    case kEvObjectDescribed:
      OnObjectDescribed(sender);
      return base;
    default:
      return base;
  }
}

void CTessalGraph::OnReset() {
  // The resolve threads go first, as they could still add paths and work items. The items come
  // next, then the records they refer to, and the base class after that.
  m_threads.Close(true, Conf::IsServerBuild() ? 300000 : 20000);
  std::map<IPrioritizedObject*, IUnknown*> builders;
  {
    CZorUntimedLock g(m_buildersLock);
    builders.swap(m_builders);
  }
  for (auto& [face, held] : builders) {
    ResetAndRelease(held);
    face->Release();
  }
  {
    CZorLock lock(m_resolveLock);
    // If the lock cannot be had, the records stay as they are and the reset goes on.
    if (lock.IsLocked()) {
      m_paths.clear();
      m_studies.clear();
      m_origins.clear();
    }
  }
  CGraphBuilderBase::OnReset();
  // Follows the base class reset, so the graph enters its next use with a fresh link manager.
  InstallFileLinks();
  m_tracker.ClearRendersByToken();
}

void CTessalGraph::OnReleaseReset() {
  // Comes before the base class, so the thread group closed by OnReset is set up again first.
  m_threads.Reset();
  CGraphBuilderBase::OnReleaseReset();
}

void TslRegisterGraphClasses() {
  // Must run before a graph or resolver is created by class identifier, as it fills the engine's
  // class table.
  TessalRegisterClass(CLSID_TessalGraph, &CTessalGraph::CreateInstance);
  TslRegisterResolverClasses();
}

}  // namespace tsl
