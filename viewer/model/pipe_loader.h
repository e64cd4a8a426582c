// Fetches a batch of objects through the image cache's pipe transport and waits for all of
// them on the caller's thread: the batch is registered with the streaming viewer adapter as an
// image collection, each object is asked of the cache by its load token, and the received
// bytes come back per request (a directory reply split into its objects).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/cache/load_notify.h"
#include "viewer/cache/server_info.h"

class CFileInfo;

// The streaming viewer adapter as the pipe loader uses it (the adapter's owner installs it).
class IPipeObjectCollection {
 public:
  virtual ~IPipeObjectCollection() = default;
  virtual void SetOptions(int first, int second) = 0;
  virtual void AddObject(int index, std::int32_t referenceA, std::int32_t referenceB) = 0;
  virtual void Stop() = 0;
};
class IPipeObjectAdapter {
 public:
  virtual ~IPipeObjectAdapter() = default;
  // A collection of the entries in the mode; null when refused. The adapter owns it until
  // ReleaseCollection.
  virtual IPipeObjectCollection* CreateCollection(int entries, int mode) = 0;
  virtual void ReleaseCollection(IPipeObjectCollection* collection) = 0;
  // Whether an object counts as complete only when all its announced bytes arrived.
  virtual bool ChecksCompleteness() = 0;
  // The object reference of a load-token text.
  virtual void GetObjectReference(const std::wstring& token, std::int32_t& a, std::int32_t& b) = 0;
};
// Installs the adapter (not owned); null removes it.
void SetPipeObjectAdapter(IPipeObjectAdapter* adapter);
IPipeObjectAdapter* GetPipeObjectAdapter();

struct SPipeRequest {
  std::wstring objectId;
  std::int32_t referenceA = 0;  // what the adapter returned for the token
  std::int32_t referenceB = 0;
  std::wstring token;
  std::int32_t directory = 0;  // the object is a directory of several objects
  std::int32_t errorCode = 0;  // the first error reported for the object
  std::wstring errorText;
  // The received objects in order; an entry without bytes: nothing was received.
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> buffers;
};

class CHttpSyncPipeLoader : public ILoadNotify {
 public:
  // A copy of the record with the non-image objects' compression (10) and 32768-byte frames.
  explicit CHttpSyncPipeLoader(const SServerZavazuInfo& loadControl);
  // Ends a wait still running on another thread first.
  ~CHttpSyncPipeLoader() override;

  // True when at least one object completed and completed + failed covers every request.
  // timeoutMs counts from the start and again from each growth of the received bytes.
  bool Load(std::vector<SPipeRequest>& requests, std::uint32_t timeoutMs, int& completed,
            int& failed, std::wstring& errorText);

  // Tells a running wait to end.
  void Cancel() { m_stop.Set(); }

  void LoadFinished(ILayer*) override {}
  void DataArrived(ILayer*) override {}
  void PreProcessData(ILayer*) override {}
  void ProcessFinished(ILayer*) override {}
  void MetaDataArrived(const void*, std::size_t) override {}

 private:
  SServerZavazuInfo m_loadControl;
  plat::Event m_stop{true, false};
  std::set<CFileInfo*> m_pending;
};
