/*
 * Keeps, in maps behind two spin locks, what was requested and which descriptions came back, so
 * that a later call can join the two. AddSopRequest records the token:frame that wants an object,
 * LookupSopRequest gives it back, and the Add and Take methods file and fetch the description by
 * token or by SOP instance. Both description maps own one reference per stored object, and a Take
 * method hands its caller another. Header descriptions are filed under frame -1 and stay in the
 * map even when a Take method is told to remove them.
 */
#include "tessal/graph/dependency_tracker.h"

#include <vector>

#include "tessal/base/trace.h"

namespace tsl {

namespace {

// The Add and Take methods both map the frame through here, so a header filed for frame 5 is found
// when frame 9 is asked for. Other types keep their frame.
std::int32_t FrameOf(EObjectType type, std::int32_t frame) {
  return type == EOT_DICOM_HEADER ? -1 : frame;
}

void ReleaseInfo(IRenderFileInfo* info) {
  if (info) info->Release();
}

}  // namespace

CObjectDependencyTracker::~CObjectDependencyTracker() {
  ReleaseAll(m_byToken);
  for (auto& [sop, entries] : m_bySop)
    for (auto& [key, info] : entries) ReleaseInfo(info);
}

// Takes no lock itself: the map must be out of reach of other threads, as it is after the swap in
// ClearRendersByToken.
void CObjectDependencyTracker::ReleaseAll(std::map<Ident, TypeMap>& byToken) {
  for (auto& [ident, types] : byToken)
    for (auto& [type, info] : types) ReleaseInfo(info);
  byToken.clear();
}

bool CObjectDependencyTracker::AddRender(std::int32_t token, std::int32_t frame,
                                         const SRenderHints* hints) {
  if (token == -1 || frame == -1) return false;
  if (!m_renders.insert({token, frame}).second) return false;
  if (hints) SetRenderHints(token, frame, hints);
  return true;
}

bool CObjectDependencyTracker::HasRender(std::int32_t token, std::int32_t frame) const {
  if (token == -1 || frame == -1) return false;
  return m_renders.count({token, frame}) != 0;
}

bool CObjectDependencyTracker::AddSopRequest(const std::wstring& study, const std::wstring& sop,
                                             EObjectType type, std::int32_t token,
                                             std::int32_t frame, const SRenderHints* hints) {
  if (sop.empty() || token == -1) return false;
  CZorUntimedLock g(m_lock);
  auto& requests = m_requests[{study, sop}];
  // Token 7 asking for frame 3 first also stores (type, -1) as 7:-1; token 9 asking for frame 4
  // later leaves that entry at 7.
  if (frame != -1) {
    auto it = requests.find({type, -1});
    if (it == requests.end() || it->second.first == 0 || it->second.first == -1)
      requests[{type, -1}] = {token, -1};
  }
  requests[{type, frame}] = {token, frame};
  // Takes m_hintsLock while m_lock is held. The hint methods must therefore never take m_lock, or
  // two threads could deadlock.
  if (hints) SetRenderHints(token, frame, hints);
  return true;
}

// The frame is both input and output: it selects the entry exactly, with no fallback to frame -1,
// and is then overwritten by the stored one. On failure both outputs keep their values.
bool CObjectDependencyTracker::LookupSopRequest(const std::wstring& study, const std::wstring& sop,
                                                EObjectType type, std::int32_t* token,
                                                std::int32_t* frame) {
  if (sop.empty() || !token || !frame) return false;
  CZorUntimedLock g(m_lock);
  const auto s = m_requests.find({study, sop});
  if (s == m_requests.end()) return false;
  const auto it = s->second.find({type, *frame});
  if (it == s->second.end()) return false;
  *token = it->second.first;
  *frame = it->second.second;
  return true;
}

bool CObjectDependencyTracker::AddRenderByToken(Ident ident, EObjectType type,
                                                IRenderFileInfo* info) {
  // The frame asked for is checked; a header description is then filed under frame -1.
  if (!info || ident.first == 0 || ident.first == -1 || ident.second == -1) return false;
  ident.second = FrameOf(type, ident.second);
  CZorUntimedLock g(m_lock);
  auto& types = m_byToken[ident];
  // The reference is taken only after the insertion succeeded, so a rejected description gains
  // none.
  if (!types.emplace(type, info).second) return false;
  info->AddRef();
  return true;
}

bool CObjectDependencyTracker::AddRenderFileInfo(const std::wstring& study, const std::wstring& sop,
                                                 EObjectType type, std::int32_t frame,
                                                 IRenderFileInfo* info) {
  if (sop.empty()) return false;
  // Taken before the old entry is released, so filing the same object again cannot destroy it. A
  // null description may be stored and is later treated as absent.
  if (info) info->AddRef();
  IRenderFileInfo* previous = nullptr;
  {
    CZorUntimedLock g(m_lock);
    IRenderFileInfo*& place = m_bySop[{study, sop}][{type, FrameOf(type, frame)}];
    previous = place;
    place = info;
  }
  // Released after the lock is dropped, since a last Release may run a destructor.
  ReleaseInfo(previous);
  return true;
}

IRenderFileInfo* CObjectDependencyTracker::TakeRenderByToken(Ident ident, EObjectType type,
                                                             bool remove) {
  ident.second = FrameOf(type, ident.second);
  IRenderFileInfo* out = nullptr;
  CZorUntimedLock g(m_lock);
  const auto it = m_byToken.find(ident);
  if (it == m_byToken.end()) return nullptr;
  const auto t = it->second.find(type);
  if (t == it->second.end()) return nullptr;
  out = t->second;
  // The caller's reference comes before the store's is dropped; the other order could destroy the
  // object in between.
  if (out) out->AddRef();
  if (remove && type != EOT_DICOM_HEADER) {
    ReleaseInfo(t->second);  // the store's reference; the caller holds its own
    it->second.erase(t);
    // Removing the emptied inner map keeps DumpDependencies from listing a token without
    // descriptions.
    if (it->second.empty()) m_byToken.erase(it);
  }
  return out;
}

IRenderFileInfo* CObjectDependencyTracker::TakeRenderFileInfo(const std::wstring& study,
                                                              const std::wstring& sop,
                                                              EObjectType type, std::int32_t frame,
                                                              bool remove) {
  if (sop.empty()) return nullptr;
  CZorUntimedLock g(m_lock);
  const auto s = m_bySop.find({study, sop});
  if (s == m_bySop.end()) return nullptr;
  const auto it = s->second.find({type, FrameOf(type, frame)});
  if (it == s->second.end() || !it->second) return nullptr;
  IRenderFileInfo* out = it->second;
  out->AddRef();
  if (remove && type != EOT_DICOM_HEADER) {
    ReleaseInfo(it->second);
    s->second.erase(it);
    if (s->second.empty()) m_bySop.erase(s);
  }
  return out;
}

void CObjectDependencyTracker::SetRenderHints(std::int32_t token, std::int32_t frame,
                                              const SRenderHints* hints) {
  // Values {5, 0, 0} are dropped, while {0, 1, 0} are kept.
  if (!hints || (hints->values[1] == 0 && hints->values[2] == 0) || token == -1 || frame == -1)
    return;
  CZorUntimedLock g(m_hintsLock);
  m_hints.emplace(Ident{token, frame}, *hints);
}

SRenderHints* CObjectDependencyTracker::GetRenderHints(std::int32_t token, std::int32_t frame,
                                                       SRenderHints* out) {
  if (!out || token == -1 || frame == -1) return nullptr;
  CZorUntimedLock g(m_hintsLock);
  const auto it = m_hints.find({token, frame});
  if (it == m_hints.end()) return nullptr;
  *out = it->second;
  return out;
}

void CObjectDependencyTracker::ClearRendersByToken() {
  std::map<Ident, TypeMap> old;
  {
    CZorUntimedLock g(m_lock);
    old.swap(m_byToken);
  }
  ReleaseAll(old);
}

void CObjectDependencyTracker::DumpDependencies() {
  CTslConsole::SetTextColor(L"c0");
  std::size_t sops = 0;
  // Filled under the lock and printed after it, so the spin lock is not held during trace output.
  // The addresses carry no reference and are only printed, never dereferenced.
  std::vector<std::pair<Ident, std::vector<std::pair<EObjectType, const void*>>>> lines;
  {
    CZorUntimedLock g(m_lock);
    sops = m_requests.size();
    for (const auto& [ident, types] : m_byToken) {
      lines.push_back({ident, {}});
      for (const auto& [type, info] : types) lines.back().second.emplace_back(type, info);
    }
  }
  dprintfW(2, L"Renders ordered by token: %d\n", static_cast<int>(m_renders.size()));
  dprintfW(2, L"SOP Instances ordered: %d\n", static_cast<int>(sops));
  dprintfW(2, L"SOP's ordered for render...\n");
  if (lines.empty()) {
    dprintfW(2, L"None\n");
  } else {
    dprintfW(2, L"\tRender info:\n");
    for (const auto& [ident, types] : lines) {
      dprintfW(2, L"\t\tToken: %d:%d\n", ident.first, ident.second);
      for (const auto& [type, address] : types)
        dprintfW(2, L"\t\t\t%s: %p\n", ObjectTypeToString(type), address);
    }
  }
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

}  // namespace tsl
