/*
 * Finds the files of a study by asking a COM retriever and passes each path to the caller's
 * callback. Connect creates the retriever and logs on to a node; Resolve then queries it, and the
 * answers return through PathCallback and ErrorCallback, which reach the resolver by way of an
 * SCallContext. The two derived classes differ in how OnFilePathReady filters and completes a path
 * before reporting it. A share manager, if one is set, translates paths to local ones. Retriever
 * and Translate take their own references under m_mutex, so a reset cannot free an object in the
 * middle of a call.
 */
#include "tessal/graph/resolvers.h"

#include <cwctype>
#include <new>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/activation.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

const IID IID_IResolverCallback = {
    0x8EFE9492, 0x3F08, 0x4C3C, {0xB3, 0x02, 0x93, 0x4C, 0x00, 0xFA, 0x16, 0x95}};
const IID IID_IResolver = {
    0x77D52465, 0x8623, 0x49F2, {0xAC, 0x1F, 0x40, 0xE5, 0x12, 0x30, 0x4B, 0xAD}};
// COM finds the retriever by these two values, so they have to match the registered component
// exactly.
const CLSID CLSID_RkInfoRetriever = {
    0x623B5716, 0x565D, 0x452B, {0xA0, 0xCD, 0x59, 0x77, 0x14, 0xB4, 0x4F, 0x95}};
const IID IID_IRkInfoRetriever = {
    0xD7D8CB9F, 0x7527, 0x4106, {0xB1, 0x1B, 0x36, 0x1E, 0xF1, 0x9D, 0x22, 0xE2}};

namespace {

constexpr HRESULT kNotActive = 5023;
constexpr std::size_t kNodeBuffer = 8192;

// Process-wide, one of each per resolver class: the counters drive the debug fault, the flags
// limit the first-file trace to a single line.
std::atomic<std::uint32_t> g_rkPaths{0}, g_qpacsPaths{0};
std::atomic<bool> g_rkFirstResolved{false}, g_qpacsFirstResolved{false};

// Made for each retriever call that takes callbacks.
struct SCallContext {
  CArchiveResolver* resolver;
  IResolverCallback* callback;
  std::int32_t accepted = 0;
};

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

bool Slash(wchar_t c) { return c == L'\\' || c == L'/'; }

// Null strings become empty ones, because OnFilePathReady builds std::wstring objects from them.
// Only S_OK raises the accepted count that Resolve checks afterwards.
HRESULT PathCallback(const wchar_t* study, const wchar_t* sop, const wchar_t* path, const wchar_t*,
                     const wchar_t* storageKind, std::int32_t frameCount, void* context) {
  auto* c = static_cast<SCallContext*>(context);
  if (!c || !c->resolver) return ERROR_INVALID_PARAMETER;
  const HRESULT hr = c->resolver->OnFilePathReady(study ? study : L"", sop ? sop : L"",
                                                  path ? path : L"", storageKind ? storageKind : L"",
                                                  frameCount, c->callback);
  if (hr == S_OK) ++c->accepted;
  return hr;
}

// Stores the error with the resolver and answers S_OK; the outcome of the call itself comes from
// the retriever's return values.
HRESULT ErrorCallback(std::int32_t code, const wchar_t* text, void* context) {
  auto* c = static_cast<SCallContext*>(context);
  if (!c || !c->resolver) return ERROR_INVALID_PARAMETER;
  c->resolver->OnError(code, text ? text : L"");
  return S_OK;
}

// Hits on the 200th, 400th and so on path while the debug switch is on. The callers then drop the
// path but return S_OK, so it still counts as accepted.
bool FaultHits(std::atomic<std::uint32_t>& counter) {
  if ((Conf::Application.m_nDebugRandomFail & Conf::RANDOM_FAIL_PATH_RESOLVE) == 0) return false;
  return (counter.fetch_add(1) + 1) % 200 == 0;
}

template <class T>
IZorNonDelegatingUnknown* Make(HRESULT* result) {
  auto* r = new (std::nothrow) T;
  if (!r && result) *result = E_OUTOFMEMORY;
  // The cast to CZorUnknown chooses one path through the several bases, and a null pointer stays
  // null. No reference is taken here.
  return static_cast<CZorUnknown*>(r);
}

}  // namespace

// ---- CArchiveResolver

CArchiveResolver::CArchiveResolver(const wchar_t* name, const wchar_t* kind)
    : CZorUnknown(name, nullptr), m_pKind(kind) {}

CArchiveResolver::~CArchiveResolver() {
  if (m_pRetriever) m_pRetriever->Release();
  if (m_pShares) m_pShares->Release();
}

HRESULT CArchiveResolver::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IResolver) return ZorGetInterface(static_cast<IResolver*>(this), out);
  if (iid != IID_IUnknown && CResettable::NonDelegatingQueryInterface(iid, out) == S_OK) return S_OK;
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

void CArchiveResolver::OnReset() {
  CZorLock lock(m_mutex);
  // Without the lock both pointers stay as they are, and the destructor releases them.
  if (!lock.IsLocked()) return;
  if (m_pRetriever) m_pRetriever->Release();
  m_pRetriever = nullptr;
  if (m_pShares) m_pShares->Release();
  m_pShares = nullptr;
}

// Returns a reference of the caller's own, which the caller must release. The call can then run
// outside m_mutex even if Connect or a reset replaces the member meanwhile.
IRkInfoRetriever* CArchiveResolver::Retriever() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked() || !m_pRetriever) return nullptr;
  m_pRetriever->AddRef();
  return m_pRetriever;
}

// S_OK tells only that a retriever object exists, not that a logon succeeded.
HRESULT CArchiveResolver::GetStatus() {
  IRkInfoRetriever* r = Retriever();
  if (!r) return kNotActive;
  r->Release();
  return S_OK;
}

HRESULT CArchiveResolver::SetShareManager(INetworkShareManager* manager) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  // Taken before the old one is released, so setting the same manager again is harmless. Null
  // removes the manager.
  if (manager) manager->AddRef();
  if (m_pShares) m_pShares->Release();
  m_pShares = manager;
  return S_OK;
}

std::wstring CArchiveResolver::LastError() {
  CZorUntimedLock g(m_errorLock);
  return m_sLastError;
}

HRESULT CArchiveResolver::Connect(const wchar_t* node, const wchar_t* archive, const wchar_t* user,
                                  const wchar_t* password, bool followUp) {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return kNotActive;
  // The node must not be empty. User and password may be empty but not null, and a missing archive
  // is passed on as an empty string.
  if (!node || !*node || !user || !password) return ERROR_INVALID_PARAMETER;
  m_sNode = node;
  dprintfW(2, L"Connecting: %s Resolver: %s @ %s\n", m_pKind, archive ? archive : L"", node);
  IRkInfoRetriever* retriever = nullptr;
  {
    // Covers only the exchange of the retriever; the logon below runs on its own reference,
    // without holding m_mutex.
    CZorLock lock(m_mutex);
    if (!lock.IsLocked()) return lock.Result();
    if (m_pRetriever) m_pRetriever->Release();
    m_pRetriever = nullptr;
    const HRESULT init = CoInitialize(nullptr);
    IUnknown* object = nullptr;
    if (CoCreateInstance(CLSID_RkInfoRetriever, nullptr,
                         CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                             CLSCTX_REMOTE_SERVER,
                         IID_IUnknown, reinterpret_cast<void**>(&object)) == S_OK &&
        object) {
      void* r = nullptr;
      // OleRun brings an object from a local server into its running state before the specific
      // interface is requested.
      if (OleRun(object) == S_OK && object->QueryInterface(IID_IRkInfoRetriever, &r) == S_OK && r)
        m_pRetriever = static_cast<IRkInfoRetriever*>(r);
      object->Release();
    }
    // COM wants a matching CoUninitialize for S_FALSE too, but none when CoInitialize failed, for
    // instance because the thread already uses another threading model.
    if (init == S_OK || init == S_FALSE) CoUninitialize();
    if (m_pRetriever) {
      m_pRetriever->AddRef();
      retriever = m_pRetriever;
    }
  }
  if (!retriever) {
    dprintfW(1, L"Could not create RkInfoRetriever COM object\n");
    return kNotActive;
  }
  static_cast<IResolver*>(this)->AddRef();  // the call context's reference
  SCallContext context{this, nullptr};
  std::vector<wchar_t> buffer(kNodeBuffer, L'\0');
  // Copies at most 8191 characters into the zeroed buffer, so a terminator always remains.
  m_sNode.copy(buffer.data(), std::min(m_sNode.size(), kNodeBuffer - 1));
  std::int32_t result = 0;
  HRESULT hr = retriever->Connect(buffer.data(), archive ? archive : L"", user, password, &context,
                                  &ErrorCallback, &result);
  // The retriever reports twice, by return value and through result; a failed return value takes
  // precedence.
  if (hr == S_OK && result != 0) hr = result;
  if (hr == S_OK && followUp) {
    std::int32_t ignored = 0;
    // The outcome of this follow-up does not change what Connect returns.
    retriever->SetUp(&ignored);
  }
  retriever->Release();
  static_cast<IResolver*>(this)->Release();
  return hr;
}

HRESULT CArchiveResolver::Resolve(IResolverCallback* callback, const wchar_t* study) {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return kNotActive;
  if (!study || !*study) return ERROR_INVALID_PARAMETER;
  m_nQueryStart = plat::TickCount();
  // Set with the start time before the query, so that NoteFirstFile can time the first path of
  // this query.
  m_bFirstFile = true;
  IRkInfoRetriever* retriever = Retriever();
  if (!retriever) return E_FAIL;
  // A null callback is accepted here, but OnFilePathReady then refuses the paths it would have to
  // report.
  if (callback) callback->AddRef();
  static_cast<IResolver*>(this)->AddRef();  // the call context's reference
  // The context lives on this stack frame and its count is read right after the call, so this
  // relies on the callbacks being finished when the retriever returns.
  SCallContext context{this, callback};
  std::int32_t result = 0;
  HRESULT hr = retriever->getFilePathAsyncEx(study, &PathCallback, &context, &ErrorCallback, &result);
  retriever->Release();
  if (callback) callback->Release();
  static_cast<IResolver*>(this)->Release();
  if (hr != S_OK) return hr;
  if (result != 0) {
    dprintfW(1, L"getFilePathAsyncEx() returned error%s\n", study);
    hr = result;
  }
  // Comes after the result test and overrides it: result 5 with three accepted paths returns 5,
  // with none S_FALSE.
  if (context.accepted == 0) {
    dprintfW(1, L"No instances resolved for study %s\n", study);
    return S_FALSE;
  }
  if (hr == S_OK) dprintfW(2, L"Resolved %d objects for study %s\n", context.accepted, study);
  return hr;
}

std::wstring CArchiveResolver::Translate(const std::wstring& full) {
  INetworkShareManager* shares = nullptr;
  {
    CZorLock lock(m_mutex);
    if (lock.IsLocked() && m_pShares) {
      m_pShares->AddRef();
      shares = m_pShares;
    }
  }
  // Without a manager, or when the lock was not obtained, the path goes back unchanged.
  if (!shares) return full;
  // Room for twice the path plus a terminator: 20 characters get 41, and an empty path still gets
  // 1.
  std::vector<wchar_t> local(full.size() * 2 + 1, L'\0');
  auto size = static_cast<std::uint32_t>(local.size());
  HRESULT hr = shares->TranslatePath(full.c_str(), local.data(), &size);
  if (hr == S_FALSE && size > local.size()) {
    // A local folder longer than the share root: ask again with the size it needs.
    local.assign(size, L'\0');
    hr = shares->TranslatePath(full.c_str(), local.data(), &size);
  }
  shares->Release();
  // An empty string marks the failure, and the resolvers report it to the callback as the path.
  if (hr != S_OK) {
    dprintfW(1, L"Share manager did not understand file: \"%s\"\n", full.c_str());
    return std::wstring();
  }
  // Guarantees an end for the conversion below, whatever the manager wrote; the buffer holds at
  // least one character.
  local.back() = L'\0';
  return local.data();
}

void CArchiveResolver::NoteFirstFile() {
  // The exchange lets a single caller through, so the time is traced once per query even if paths
  // arrive on several threads.
  if (m_bFirstFile.exchange(false))
    dprintfW(2, L"Time from query until first file name received: %d ms\n",
             static_cast<int>(plat::TickCount() - m_nQueryStart.load()));
}

// ---- CRkResolver

CRkResolver::CRkResolver() : CArchiveResolver(L"CRkResolver", L"Rk") {}

IZorNonDelegatingUnknown* CRkResolver::CreateInstance(IUnknown*, HRESULT* result) {
  return Make<CRkResolver>(result);
}

HRESULT CRkResolver::OnFilePathReady(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                                     const wchar_t* storageKind, std::int32_t,
                                     IResolverCallback* callback) {
  const std::wstring kind = storageKind, file = path;
  static const std::wstring kArchivon = L"Archivon", kPrefix = L"Archivon:";
  // A server build skips everything of this kind, other builds only paths that start with the
  // prefix; case is ignored. As S_OK counts as accepted, a study made up of such files does not
  // end as unresolved.
  if (EqualNoCase(kind, kArchivon) &&
      (Conf::IsServerBuild() || EqualNoCase(file.substr(0, kPrefix.size()), kPrefix)))
    return S_OK;  // kept on the archive: accepted, not reported
  if (FaultHits(g_rkPaths)) return S_OK;
  NoteFirstFile();
  if (!Conf::IsServerBuild())
    dprintfW(3, L"CRkResolver::OnFilePathReady(), Time taken for returning file path from Rk: %d ms, Study UID: %s, Image UID: %s, FilePath: %s\n",
             static_cast<int>(plat::TickCount() - m_nQueryStart.load()), study, sop, path);
  if (!callback) return ERROR_INVALID_PARAMETER;
  std::wstring resolved = file;
  if (m_pShares) {
    // Two leading slashes of either sort mark a full network path. Anything else is taken as
    // relative to the connected node: with node srv, img\1.dcm becomes \\srv\img\1.dcm. Without a
    // share manager the path is reported as received.
    const bool network = file.size() >= 2 && Slash(file[0]) && Slash(file[1]);
    resolved = Translate(network ? file : L"\\\\" + m_sNode + L"\\" + file);
  }
  if (!g_rkFirstResolved.exchange(true)) dprintfW(3, L"First resolved file:\n\t%s\n", resolved.c_str());
  // This resolver ignores the frame count it is given and reports -1.
  return callback->OnResolvedPath(study, sop, resolved.c_str(), storageKind, -1);
}

void CRkResolver::OnError(std::int32_t code, const wchar_t* text) {
  {
    // Held just for the assignment, because LastError may copy the text from another thread;
    // tracing follows outside the lock.
    CZorUntimedLock g(m_errorLock);
    m_sLastError = text;
    (void)code;
  }
  dprintfW(3, L"Error retrieving information from Rk: %s\n", text);
}

// ---- CQPACSResolver

CQPACSResolver::CQPACSResolver() : CArchiveResolver(L"CQPACSResolver", L"QPACS") {}

IZorNonDelegatingUnknown* CQPACSResolver::CreateInstance(IUnknown*, HRESULT* result) {
  return Make<CQPACSResolver>(result);
}

// Unlike CRkResolver, this one filters no storage kind, puts no node in front of the path and
// passes the frame count through.
HRESULT CQPACSResolver::OnFilePathReady(const wchar_t* study, const wchar_t* sop,
                                        const wchar_t* path, const wchar_t* storageKind,
                                        std::int32_t frameCount, IResolverCallback* callback) {
  if (FaultHits(g_qpacsPaths)) return S_OK;
  NoteFirstFile();
  if (!callback) return ERROR_INVALID_PARAMETER;
  const std::wstring resolved = m_pShares ? Translate(path) : std::wstring(path);
  if (!g_qpacsFirstResolved.exchange(true))
    dprintfW(3, L"First resolved file:\n\t%s\n", resolved.c_str());
  return callback->OnResolvedPath(study, sop, resolved.c_str(), storageKind, frameCount);
}

void CQPACSResolver::OnError(std::int32_t code, const wchar_t* text) {
  {
    CZorUntimedLock g(m_errorLock);
    m_sLastError = text;
    // The code is kept along with the text here, whereas CRkResolver keeps the text alone.
    m_nLastError = code;
  }
  dprintfW(3, L"Error retrieving information from QPACS: %s\n", text);
}

// Ties each class id to its creation function, so it has to run before a resolver is requested by
// id.
void TslRegisterResolverClasses() {
  TessalRegisterClass(CLSID_RkResolver, &CRkResolver::CreateInstance);
  TessalRegisterClass(CLSID_QPACSResolver, &CQPACSResolver::CreateInstance);
}

}  // namespace tsl
