// The filter graph that serves one streaming client on the server side: it resolves studies
// on an archive, schedules one parse per DICOM file however many requests wait on it, renders
// the described objects for the tokens that asked for them (keeping descriptions in the
// dependency tracker for later requests), and fails at once what cannot be served.
//
// Locks: the resolve lock (re-entrant, 60000 ms) guards the resolved paths, the study records,
// the token origins and the tokens with a work item, and is taken before the dependency
// tracker's spin locks. The builders' spin lock guards only the set of work items.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "tessal/engine/graph_builder.h"
#include "tessal/engine/thread_manager.h"
#include "tessal/graph/dependency_tracker.h"
#include "tessal/graph/resolvers.h"
#include "tessal/server/host_keys.h"
#include "tessal/server/resolver_cache.h"

namespace tsl {

// {BC6B5AE2-CAC4-451D-8706-597B1ABCB53E}
extern const IID IID_ITessalBllGraph;

inline constexpr HRESULT TSL_E_PARSE_FAILED = static_cast<HRESULT>(0x1009199C);
inline constexpr HRESULT TSL_E_NOT_ON_ARCHIVE = static_cast<HRESULT>(0x1009199D);
inline constexpr HRESULT TSL_E_NOT_IN_PARSE = static_cast<HRESULT>(0x100919A0);

struct ITessalBllGraph : XUnknown {
  virtual HRESULT ResolveStudy(IResolver* resolver, const wchar_t* study) = 0;
  virtual HRESULT Reserved(std::int32_t value, const wchar_t* text) = 0;
  virtual HRESULT RenderObject(const wchar_t* study, const wchar_t* sop, std::int32_t token,
                               std::int32_t frame, std::uint8_t option, EObjectType type,
                               const SRenderHints* hints) = 0;
  virtual HRESULT RenderFile(const wchar_t* path, std::int32_t token, std::int32_t frame,
                             const SMediaType* description, const SRenderHints* hints) = 0;
  virtual HRESULT RenderStudyAsync(IResolverCache* cache, const wchar_t* node,
                                   const wchar_t* archive, const wchar_t* study) = 0;
  virtual std::int32_t GetOutstandingCount() = 0;
  virtual HRESULT QuickFail(std::int32_t token, std::int32_t frame, HRESULT code,
                            const wchar_t* text) = 0;
  virtual HRESULT DumpDependencies() = 0;

 protected:
  ~ITessalBllGraph() = default;
};

class CTessalGraph : public CGraphBuilderBase, public ITessalBllGraph, public IResolverCallback {
 public:
  explicit CTessalGraph(IUnknown* outer = nullptr);
  ~CTessalGraph() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  using CGraphBuilderBase::RenderFile;  // the builder's render of a file by path stays visible

  // ITessalBllGraph
  HRESULT ResolveStudy(IResolver* resolver, const wchar_t* study) override;
  HRESULT Reserved(std::int32_t value, const wchar_t* text) override;
  HRESULT RenderObject(const wchar_t* study, const wchar_t* sop, std::int32_t token,
                       std::int32_t frame, std::uint8_t option, EObjectType type,
                       const SRenderHints* hints) override;
  HRESULT RenderFile(const wchar_t* path, std::int32_t token, std::int32_t frame,
                     const SMediaType* description, const SRenderHints* hints) override;
  HRESULT RenderStudyAsync(IResolverCache* cache, const wchar_t* node, const wchar_t* archive,
                           const wchar_t* study) override;
  std::int32_t GetOutstandingCount() override;
  HRESULT QuickFail(std::int32_t token, std::int32_t frame, HRESULT code,
                    const wchar_t* text) override;
  HRESULT DumpDependencies() override;

  // IResolverCallback
  HRESULT OnResolvedPath(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                         const wchar_t* reserved, std::int32_t frameCount) override;

  // The graph's own render of a token: one work item serves every frame of it.
  virtual HRESULT RenderByToken(IUnknown* source, std::int32_t token, std::int32_t frame,
                                std::int32_t count, const SMediaType& description,
                                EObjectType type, const SRenderHints* hints);
  virtual HRESULT ScheduleParse(std::int32_t token, const std::wstring& study,
                                const std::wstring& sop, const std::wstring& path);
  virtual HRESULT AddPrioritizedBuilder(IUnknown* item);
  virtual HRESULT RemovePrioritizedBuilder(IUnknown* item);
  virtual HRESULT OnParseDone(HRESULT code, IUnknown* text, IUnknown* item);
  virtual HRESULT OnResolveComplete(const std::wstring& study);
  virtual HRESULT OnObjectPrepared(IUnknown* description);
  virtual HRESULT OnObjectDescribed(IUnknown* description);
  virtual HRESULT OnObjectParsed(IUnknown* description);
  virtual HRESULT ScheduleEncodedPixelParse(IUnknown* source, std::int32_t token,
                                            std::int32_t count, const SMediaType& description);
  virtual HRESULT ScheduleMetadataGeneration(IUnknown* source, std::int32_t token,
                                             std::int32_t count, const SMediaType& description);
  virtual HRESULT RenderTrackedByToken(std::int32_t token, std::int32_t frame, EObjectType type);
  virtual HRESULT RenderTrackedBySop(const std::wstring& study, const std::wstring& sop,
                                     EObjectType type, std::int32_t token, std::int32_t frame);
  virtual HRESULT RenderNonImageObject(const std::wstring& path, std::int32_t token,
                                       std::int32_t frame, const SRenderHints* hints);

  // The events of the work items, after the base's handling.
  HRESULT ExecuteCommand(SCommandObject* command) override;

  CObjectDependencyTracker& Tracker() { return m_tracker; }
  std::size_t BuilderCount();
  static std::int32_t LiveCount();

 protected:
  void OnReset() override;
  void OnReleaseReset() override;

 private:
  struct SSopRecord {
    std::uint8_t option = 0;
    bool started = false;
    bool parsed = false;
    bool failed = false;
    std::map<std::int32_t, std::map<std::int32_t, std::set<EObjectType>>> pending;
  };
  // Removes one (token, frame, type) from a SOP record's pending requests.
  static void DropPending(SSopRecord& record, std::int32_t token, std::int32_t frame,
                          EObjectType type);
  struct SStudyRecord {
    bool resolved = false;
    std::map<std::wstring, SSopRecord, SLessNoCase> sops;
  };
  struct SFileInfo {
    IUnknown* source = nullptr;  // with a reference
    std::int32_t token = -1;
    std::wstring study, sop;
    std::int32_t frame = -1;
    std::uint32_t count = 0;
    std::uint32_t multiFrame = 0;
    SMediaType description;
    EObjectType type = EOT_UNDEFINED;
    ~SFileInfo();
  };
  // 87 without a description record; else the record's read result.
  static HRESULT ReadInfo(IUnknown* object, SFileInfo* info);
  HRESULT RenderSingle(IUnknown* source, std::int32_t token, std::int32_t frame,
                       const SMediaType& description, const SRenderHints* hints);
  const SRenderHints* HintsOf(std::int32_t token, std::int32_t frame, SRenderHints* place);
  static SSopRecord& SopRecord(SStudyRecord& study, const std::wstring& sop, std::uint8_t option);
  static std::wstring NotOnArchiveText(const std::wstring& study, const std::wstring& sop);
  void NotifyListeners(std::int32_t token, std::int32_t frame);
  void InstallFileLinks();

  CZorSpinLock m_buildersLock;
  std::map<IPrioritizedObject*, IUnknown*> m_builders;  // prioritized face -> held object
  CZorMutex m_resolveLock;
  std::map<std::wstring, std::map<std::wstring, std::wstring, SLessNoCase>, SLessNoCase> m_paths;
  std::map<std::wstring, SStudyRecord, SLessNoCase> m_studies;
  std::map<std::int32_t, std::pair<std::wstring, std::wstring>> m_origins;
  CObjectDependencyTracker m_tracker;
  std::set<std::int32_t> m_tokensWithItem;
  CThreadManager m_threads;
  CZorSpinLock m_resolvedLock;
  std::set<std::wstring, SLessNoCase> m_resolvedStudies;
  std::uint32_t m_nCreated;
};

// Supplies the graph and the resolvers to the engine's class table.
void TslRegisterGraphClasses();

}  // namespace tsl
