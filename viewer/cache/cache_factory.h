// The process-wide owner of the image caches. A cache is asked for with a server zavazu
// descriptor; equal locations share one cache (except the HTTP kinds 2 and 3, which get a new
// cache every time and are not listed). The factory runs the control thread that keeps the
// caches' priorities fresh, carries the global load-notify receiver and holds the process-wide
// streaming objects (viewer adapter, performance logger) and the streaming-server override.
//
// Caches of kinds that other modules build (2, 3: libcurl; 7, 8: streaming) are made through
// creators those modules install with SetCacheCreator; without one a kind has no cache.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/sync/waitable.h"
#include "viewer/cache/server_info.h"

class IFileCache;
class ILoadNotify;
class CThreadEngine;
namespace tsl {
struct IPerformanceLogger;
struct ISerializableToken;
}  // namespace tsl
namespace RQS {
struct IViewerAdapter;
}

// Request settings read by the transports.
struct SCacheSettings {
  DWORD requestTimeout = 60000;
  bool firstFlag = true;
  bool secondFlag = false;
};

class ICacheFactory {
 public:
  virtual ~ICacheFactory() = default;
  virtual IFileCache* GetCacheAt(int index) = 0;
  virtual IFileCache* GetCache(const SServerZavazuInfo& location, bool reuse) = 0;
  virtual SCacheSettings* GetSettings() = 0;
  virtual ILoadNotify* SetGlobalReceiver(ILoadNotify* receiver) = 0;
  virtual ILoadNotify* GetGlobalReceiver() = 0;
  virtual int GetCacheCount() = 0;
  virtual void RemoveCache(IFileCache* cache) = 0;
  virtual void WakeControlThread() = 0;
};

using CacheCreator = IFileCache* (*)(const SServerZavazuInfo& location, int index);
// Installs the creator of a kind's cache; null takes it back. Returns the previous one.
CacheCreator SetCacheCreator(int kind, CacheCreator creator);

class CCacheFactory : public ICacheFactory {
 public:
  static CCacheFactory* GetInstance();
  // The factory when one exists, without making it.
  static CCacheFactory* Peek();
  static void DeleteInstance();

  IFileCache* GetCacheAt(int index) override;
  IFileCache* GetCache(const SServerZavazuInfo& location, bool reuse) override;
  // One cache of a server kind (HTTP, HTTPS) per location and server, made on first use and
  // kept by the factory until it goes: the images of a study share their transport and its
  // threads. Other kinds: GetCache with reuse.
  IFileCache* GetSharedCache(const SServerZavazuInfo& location);
  SCacheSettings* GetSettings() override { return &m_settings; }
  ILoadNotify* SetGlobalReceiver(ILoadNotify* receiver) override;
  ILoadNotify* GetGlobalReceiver() override;
  int GetCacheCount() override;
  void RemoveCache(IFileCache* cache) override;
  void WakeControlThread() override { m_wakeEvent.Set(); }

  static bool LocationsMatch(const SServerZavazuInfo& a, const SServerZavazuInfo& b);
  static bool IsStreamingKind(const SServerZavazuInfo& location);
  static void StartCvaThread();

  ~CCacheFactory() override;

 private:
  CCacheFactory();
  static DWORD ControlThreadProc(void* engine);
  void ControlPass();

  ILoadNotify* m_globalReceiver = nullptr;
  SCacheSettings m_settings;
  std::unique_ptr<CThreadEngine> m_controlEngine;
  plat::Event m_wakeEvent{false, false};
  std::vector<IFileCache*> m_caches;
  std::vector<IFileCache*> m_sharedCaches;  // owned
  std::recursive_mutex m_lock;
  std::atomic<bool> m_shuttingDown{false};
};

// The process-wide viewer adapter: an added reference, or null (always null after
// ReleaseViewerAdapter).
RQS::IViewerAdapter* GetViewerAdapter();
bool IsViewerAdapterAvailable();
void StopViewerAdapter();
void ReleaseViewerAdapter();
// The setting handed to the adapter before it starts.
void SetViewerAdapterSetting(int value);

// The process-wide performance logger with an added reference, or null.
tsl::IPerformanceLogger* GetPerformanceLogger();
// Reports through the process's logger when it can be had.
void LogThreadEvent(const wchar_t* name, int phase);  // category "Thread", 1 begin, 2 end
void LogThreadEnded(const wchar_t* name);

// The streaming-server override: "ZOR_TESSAL_SERVER" (or "ZOR_TESSAL_SERVER_IIS"), replaced
// by a non-empty command-line text; applied to host tokens (SHost).
void ReadStreamingServerSwitch(bool iis);
void SetStreamingServer(const wchar_t* text);
bool ApplyStreamingServer(tsl::ISerializableToken* token);

bool IsProcessingPaused();
void SetProcessingPaused(bool paused);

// Milliseconds since the application's start tick; -1 before the application set one.
long MillisecondsSinceStart(std::uint32_t tick);
void SetApplicationStartTick(std::uint32_t tick);

// Text helpers.
std::vector<std::wstring> SplitText(const wchar_t* text, const wchar_t* separators);
std::vector<std::wstring> SplitTextKeepEmpty(const wchar_t* text, const wchar_t* separators);
void SplitTextToWide(const wchar_t* text, const wchar_t* separators,
                     std::vector<std::wstring>& out);
std::wstring NarrowToString(const char* text);  // ANSI text
std::string WideToNarrow(const wchar_t* text);
std::string WideToNarrowDefault(const wchar_t* text);
