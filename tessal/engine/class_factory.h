// Engine objects are created by class identifier through the engine's one class factory,
// which looks the identifier up in a constant table of class templates.
//
// Creatable classes whose objects are built by other modules start without a creation
// function of their own: creating them gives CLASS_E_CLASSNOTAVAILABLE until the module that
// builds the class supplies its function with TessalRegisterClass (see README.md).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/base/status.h"
#include "platform/com/unknown.h"
#include "tessal/base/zor_unknown.h"

// Creates an object with the outer unknown; a failing constructor leaves a negative code in
// *result (and the object is still returned, with no reference). On allocation failure it
// writes E_OUTOFMEMORY to *result (when given) and returns null.
using ZorCreateFunction = IZorNonDelegatingUnknown* (*)(IUnknown* outer, HRESULT* result);

// One row of the class table. A table ends at the first row without a creation function.
struct SZorClassTemplate {
  const wchar_t* name;  // descriptive only
  const CLSID* clsid;
  ZorCreateFunction create;
};

// The COM class-factory interface.
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};
// {00000001-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory;

// The factory over a class table. Its reference count does not govern its life.
class CZorClassFactory : public IClassFactory {
 public:
  constexpr explicit CZorClassFactory(const SZorClassTemplate* templates)
      : m_pTemplates(templates) {}
  virtual ~CZorClassFactory() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // The second argument carries the class identifier. An outer unknown is accepted only with
  // IID_IUnknown there, which names no class: engine objects are never made aggregated here.
  // Unknown classes give E_OUTOFMEMORY.
  HRESULT CreateInstance(IUnknown* outer, REFIID classId, void** out) override;
  HRESULT LockServer(int lock) override;

  // The process-wide count that LockServer changes.
  static std::int32_t LockCount() { return s_cLocks.load(); }

 private:
  const SZorClassTemplate* m_pTemplates;
  std::atomic<ULONG> m_cRef{0};
  static std::atomic<std::int32_t> s_cLocks;
};

// Creates an engine object by class identifier and asks it for `iid`. `context` is not used.
// A null out gives S_OK and creates nothing; an object without the interface is destroyed
// and E_NOINTERFACE returned.
HRESULT TessalCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid,
                             void** out);

// The engine's class table: kZorClassCount rows in their fixed order, then the end row.
inline constexpr std::size_t kZorClassCount = 34;
extern const SZorClassTemplate g_ZorClassTemplates[kZorClassCount + 1];

// Supplies the creation function of a class of the table (null takes it back). False when
// the identifier is not in the table.
bool TessalRegisterClass(REFCLSID classId, ZorCreateFunction create);

extern const CLSID CLSID_HeapMediaSample;
extern const CLSID CLSID_MediaSampleAllocator;
extern const CLSID CLSID_ViewerAdapter;
extern const CLSID CLSID_PipelineRules;
extern const CLSID CLSID_Tessalhost;
extern const CLSID CLSID_TessalGraph;
extern const CLSID CLSID_J2KSourceFilter;
extern const CLSID CLSID_J2KDecompressFilter;
extern const CLSID CLSID_RQSRenderer;
extern const CLSID CLSID_RLEDecompressTransformFilter;
extern const CLSID CLSID_JPEGBaselineDecompressFilter;
extern const CLSID CLSID_JPEGBaselineExDecompressFilter;
extern const CLSID CLSID_JPEGLosslessDecompressFilter;
extern const CLSID CLSID_FileLinkSourceFilter;
extern const CLSID CLSID_NetworkRenderer;
extern const CLSID CLSID_NetworkSourceFilter;
extern const CLSID CLSID_CvxIncrementalFLSourceFilter;
extern const CLSID CLSID_CvxDecompressFilter;
extern const CLSID CLSID_DumbJ2kDecompressFilter;
extern const CLSID CLSID_MMHeap;
extern const CLSID CLSID_MemoryMappedFile;
extern const CLSID CLSID_HeapManager;
extern const CLSID CLSID_IncrementalFileLinkSourceFilter;
extern const CLSID CLSID_ChunkifierTransformFilter;
extern const CLSID CLSID_SocketNetworkChannel;
extern const CLSID CLSID_XalCompressTransformFilter;
extern const CLSID CLSID_PerformanceLogger;
extern const CLSID CLSID_PerfLoggerManager;
extern const CLSID CLSID_HttpClientChannel;
extern const CLSID CLSID_HttpServerChannel;
extern const CLSID CLSID_RkResolver;
extern const CLSID CLSID_QPACSResolver;
extern const CLSID CLSID_CFileLinkManager;
extern const CLSID CLSID_CodecCreator;

// Identifiers named by the engine that no row of the table creates.
extern const CLSID CLSID_CurlHttpClient;
extern const CLSID CLSID_DicomOverlayFilter;
extern const CLSID CLSID_ClarvexSourceFilter;
