// The memory of one streaming graph between its clients' requests and the parse results that
// answer them: which token:frame pairs are registered for rendering, which request asked for
// which object of a SOP instance, the render descriptions parses produced (filed by token and
// by SOP instance) and the render hints a client attached. No threads, no calls out.
//
// One spin lock guards the descriptions and the SOP requests, a second the hints (taken inside
// the first when both are needed). The registered renders have no lock: the graph calls their
// operations under its resolve lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "tessal/base/zor_lock.h"
#include "tessal/engine/image_ident.h"
#include "tessal/server/load_token.h"

namespace tsl {

// The three values a client may attach to a token:frame; the graph builder's renders use them.
struct SRenderHints {
  std::int32_t values[3] = {0, 0, 0};
};

class CObjectDependencyTracker {
 public:
  using Ident = std::pair<std::int32_t, std::int32_t>;  // token, frame
  using Sop = std::pair<std::wstring, std::wstring>;     // study UID, SOP instance UID

  CObjectDependencyTracker() = default;
  virtual ~CObjectDependencyTracker();
  CObjectDependencyTracker(const CObjectDependencyTracker&) = delete;
  CObjectDependencyTracker& operator=(const CObjectDependencyTracker&) = delete;

  // False for a -1 number or a pair already registered.
  bool AddRender(std::int32_t token, std::int32_t frame, const SRenderHints* hints);
  bool HasRender(std::int32_t token, std::int32_t frame) const;

  // Files the request under (type, frame) and, for a frame, under (type, -1) unless a real
  // token is there already. False for an empty SOP UID or token -1.
  bool AddSopRequest(const std::wstring& study, const std::wstring& sop, EObjectType type,
                     std::int32_t token, std::int32_t frame, const SRenderHints* hints);
  bool LookupSopRequest(const std::wstring& study, const std::wstring& sop, EObjectType type,
                        std::int32_t* token, std::int32_t* frame);

  // Keeps the first description of a type for a token:frame (header descriptions under frame
  // -1). False for a null object, token 0 or -1, frame -1, or a type already present.
  bool AddRenderByToken(Ident ident, EObjectType type, IRenderFileInfo* info);
  // Replaces the description of (type, frame) of a SOP instance. False for an empty SOP UID.
  bool AddRenderFileInfo(const std::wstring& study, const std::wstring& sop, EObjectType type,
                         std::int32_t frame, IRenderFileInfo* info);
  // The stored description with a new reference, or null. With remove the entry goes, except
  // a header description.
  IRenderFileInfo* TakeRenderByToken(Ident ident, EObjectType type, bool remove);
  IRenderFileInfo* TakeRenderFileInfo(const std::wstring& study, const std::wstring& sop,
                                      EObjectType type, std::int32_t frame, bool remove);

  // The first hints win; hints whose second and third values are 0 are not kept.
  void SetRenderHints(std::int32_t token, std::int32_t frame, const SRenderHints* hints);
  // Copies the stored hints into out and returns out; null when none are stored.
  SRenderHints* GetRenderHints(std::int32_t token, std::int32_t frame, SRenderHints* out);

  // Forgets the descriptions by token (the graph's reset).
  void ClearRendersByToken();
  // The counts and the descriptions by token, to the trace.
  void DumpDependencies();

 private:
  using TypeMap = std::map<EObjectType, IRenderFileInfo*>;
  using TypeFrame = std::pair<EObjectType, std::int32_t>;

  static void ReleaseAll(std::map<Ident, TypeMap>& byToken);

  mutable CZorSpinLock m_lock;   // stores 1 to 3
  CZorSpinLock m_hintsLock;      // store 5
  std::map<Ident, TypeMap> m_byToken;
  std::map<Sop, std::map<TypeFrame, IRenderFileInfo*>> m_bySop;
  std::map<Sop, std::map<TypeFrame, Ident>> m_requests;
  std::set<Ident> m_renders;
  std::map<Ident, SRenderHints> m_hints;
};

}  // namespace tsl
