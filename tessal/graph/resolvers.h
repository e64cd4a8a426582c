// The archive resolvers: CRkResolver and CQPACSResolver ask the outside archive information
// retriever ("RkInfoRetriever", created by class identifier through platform/com) for the
// files of a study and hand each reported path, translated by the network share manager, to
// the graph's IResolverCallback. Passwords are passed to the retriever only, never traced.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/com/unknown.h"
#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/server/network_share_manager.h"

namespace tsl {

// {8EFE9492-3F08-4C3C-B302-934C00FA1695}
extern const IID IID_IResolverCallback;
// {77D52465-8623-49F2-AC1F-40E512304BAD}
extern const IID IID_IResolver;
// The retriever: class {623B5716-565D-452B-A0CD-597714B44F95}, interface
// {D7D8CB9F-7527-4106-B11B-361EF19D22E2}.
extern const CLSID CLSID_RkInfoRetriever;
extern const IID IID_IRkInfoRetriever;

struct IResolverCallback : XUnknown {
  // Once per SOP instance, synchronously inside the resolve; 87 for an empty text.
  virtual HRESULT OnResolvedPath(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                                 const wchar_t* reserved, std::int32_t frameCount) = 0;

 protected:
  ~IResolverCallback() = default;
};

struct IResolver : XUnknown {
  virtual HRESULT Connect(const wchar_t* node, const wchar_t* archive, const wchar_t* user,
                          const wchar_t* password, bool followUp) = 0;
  virtual HRESULT Resolve(IResolverCallback* callback, const wchar_t* study) = 0;
  // 0 while a retriever is held, else 5023.
  virtual HRESULT GetStatus() = 0;
  virtual HRESULT IsConnected() = 0;
  virtual HRESULT SetShareManager(INetworkShareManager* manager) = 0;

 protected:
  ~IResolver() = default;
};

// The retriever's callbacks; `context` is the resolver's call context.
using RkPathCallback = HRESULT (*)(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                                   const wchar_t* unused, const wchar_t* storageKind,
                                   std::int32_t frameCount, void* context);
using RkErrorCallback = HRESULT (*)(std::int32_t code, const wchar_t* text, void* context);

// The outside component's interface: four dispatch slots (not used by the resolvers), then
// connect, the follow-up set-up and the asynchronous path query. Each answers an HRESULT;
// *result is the archive's own code (0 for success).
struct IRkInfoRetriever : IUnknown {
  virtual HRESULT GetTypeInfoCount(unsigned* count) = 0;
  virtual HRESULT GetTypeInfo(unsigned index, unsigned locale, void** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, wchar_t** names, unsigned count, unsigned locale,
                                std::int32_t* ids) = 0;
  virtual HRESULT Invoke(std::int32_t id, REFIID iid, unsigned locale, std::uint16_t flags,
                         void* parameters, void* result, void* exception, unsigned* argument) = 0;
  virtual HRESULT Connect(wchar_t* node, const wchar_t* archive, const wchar_t* user,
                          const wchar_t* password, void* context, RkErrorCallback error,
                          std::int32_t* result) = 0;
  virtual HRESULT SetUp(std::int32_t* result) = 0;
  virtual HRESULT getFilePathAsyncEx(const wchar_t* study, RkPathCallback path, void* context,
                                     RkErrorCallback error, std::int32_t* result) = 0;

 protected:
  ~IRkInfoRetriever() = default;
};

class CArchiveResolver : public CZorUnknown, public IResolver, public CResettable {
 public:
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  HRESULT Connect(const wchar_t* node, const wchar_t* archive, const wchar_t* user,
                  const wchar_t* password, bool followUp) override;
  HRESULT Resolve(IResolverCallback* callback, const wchar_t* study) override;
  HRESULT GetStatus() override;
  HRESULT IsConnected() override { return GetStatus(); }
  HRESULT SetShareManager(INetworkShareManager* manager) override;

  // One path of the retriever; 0 when accepted (reported or skipped on purpose).
  virtual HRESULT OnFilePathReady(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                                  const wchar_t* storageKind, std::int32_t frameCount,
                                  IResolverCallback* callback) = 0;
  // The retriever's error report: kept and traced.
  virtual void OnError(std::int32_t code, const wchar_t* text) = 0;

  std::wstring LastError();

 protected:
  CArchiveResolver(const wchar_t* name, const wchar_t* kind);
  ~CArchiveResolver() override;
  void OnReset() override;
  // The share manager's local path for `full`; empty (traced) when it cannot translate.
  std::wstring Translate(const std::wstring& full);
  void NoteFirstFile();

  std::wstring m_sNode;
  INetworkShareManager* m_pShares = nullptr;
  std::atomic<std::uint32_t> m_nQueryStart{0};
  std::atomic<bool> m_bFirstFile{false};
  CZorSpinLock m_errorLock;
  std::wstring m_sLastError;
  std::int32_t m_nLastError = 0;

 private:
  IRkInfoRetriever* Retriever();

  const wchar_t* m_pKind;  // "Rk" or "QPACS"
  CZorMutex m_mutex;       // the retriever and the share manager
  IRkInfoRetriever* m_pRetriever = nullptr;
};

class CRkResolver : public CArchiveResolver {
 public:
  CRkResolver();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  HRESULT OnFilePathReady(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                          const wchar_t* storageKind, std::int32_t frameCount,
                          IResolverCallback* callback) override;
  void OnError(std::int32_t code, const wchar_t* text) override;
};

class CQPACSResolver : public CArchiveResolver {
 public:
  CQPACSResolver();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  HRESULT OnFilePathReady(const wchar_t* study, const wchar_t* sop, const wchar_t* path,
                          const wchar_t* storageKind, std::int32_t frameCount,
                          IResolverCallback* callback) override;
  void OnError(std::int32_t code, const wchar_t* text) override;
};

// Supplies the two resolvers to the engine's class table.
void TslRegisterResolverClasses();

}  // namespace tsl
