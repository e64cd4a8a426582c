// The streaming viewer adapter (CLSID_ViewerAdapter). Client role: keeps the viewer's image
// collections and object tokens, and each pass turns their changes into the mirrored command
// text, one buffer per host. Server role: executes the mirrored "L" commands on its own
// copies of the collections over the server graph's master object list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tessal/adapter/image_collection.h"
#include "tessal/adapter/viewer_adapter.h"
#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/thread_manager.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/server/load_token.h"

namespace tsl {
struct IGraphBuilder;
}

namespace RQS {

// Registers the adapter's class with the engine's class table (once per process is enough).
void RegisterViewerAdapterClass();

// The live, removed and announced collections.
class CViewerState {
 public:
  virtual ~CViewerState();
  void Clear();

  std::map<std::int32_t, IImageCollection*> live;
  std::map<std::int32_t, IImageCollection*> removed;
  std::set<std::int32_t> announced;
};

// Background priority refresh of the collections whenever something changed.
class CRQSComputerThread;
class CPassThread;

class CViewerAdapter : public CZorUnknown,
                       public tsl::IRenderFilterCallbackInterface,
                       public IViewerAdapter,
                       public tsl::CResettable,
                       public ICollectionOwner,
                       public tsl::IMasterObjectListNotifications {
 public:
  CViewerAdapter();
  ~CViewerAdapter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IViewerAdapter
  HRESULT AddName(const wchar_t* name) override;
  HRESULT AddCollection(IImageCollection* collection) override;
  HRESULT RemoveCollection(IImageCollection* collection) override;
  void SetCheckImages(std::int32_t on) override { m_checkImages = on; }
  std::int32_t GetCheckImages() override { return m_checkImages; }
  void SetUserValue(std::int32_t value) override { m_userValue = value; }
  std::int32_t GetUserValue() override { return m_userValue; }
  void SetUserValue2(std::int32_t value) override { m_userValue2 = value; }
  std::int32_t GetUserValue2() override { return m_userValue2; }
  std::int32_t GetCollectionCount() override;
  std::int32_t GetBasePriority() override { return kBasePriority; }
  void Wake(bool wait) override;
  tsl::SObjectId RegisterToken(const wchar_t* text) override;
  std::int32_t GetTokenNumber(const tsl::SObjectId& id) override;
  HRESULT CreateImageCollection(IImageCollection** out, std::int32_t positions,
                                std::int32_t creationValue, std::int32_t further) override;
  HRESULT Initialise(std::int32_t flags) override;
  HRESULT InitialiseWithServer(tsl::IFilterGraph* graph, IUnknown* server,
                               std::int32_t number) override;
  HRESULT SetCallback(IViewerAdapterCallbackInterface* callback) override;
  HRESULT ReportObject(const tsl::SObjectId& id) override;
  HRESULT GetCollections(std::vector<IImageCollection*>& out) override;
  void SetUseHttpChannel(bool on) override { s_useHttpChannel = on; }
  HRESULT ForceGraphMode(const wchar_t* name) override;
  HRESULT ClearState() override;
  HRESULT ResetAdapter(bool has, bool value) override;
  HRESULT GetGraphModes(tsl::IString** out) override;
  HRESULT SpeedTest(const wchar_t* host, std::int32_t port, bool secure, const wchar_t* proxyHost,
                    std::int32_t proxyPort, bool proxySecure, const wchar_t* backend,
                    const wchar_t* cookie, std::uint64_t* latency, double* throughput,
                    std::int32_t* low, std::int32_t* high, IProgress* progress) override;
  HRESULT Stop() override;

  // The client role's start without a graph of its own (the graph is given, as a builder).
  HRESULT InitialiseWithGraph(tsl::IGraphBuilder* builder);

  // Collections
  IImageCollection* FindCollection(std::int32_t id);  // counted, or null

  // Tokens
  bool GetObjectHost(const tsl::SObjectId& id, SHost* host);

  std::int32_t GetForcedGraphMode() const { return m_forcedMode; }
  void WaitForWake(unsigned milliseconds) { m_wake.TimedWait(milliseconds); }

  // Client role: one pass over the collections, appending the commands to the host buffers.
  void RunPass();
  // The commands waiting for a host (narrow text).
  std::string GetHostText(const SHost& host);
  std::vector<SHost> GetPendingHosts();
  // Called when a post to the host has succeeded: empties its buffer and announces the
  // collections whose C lines it carried.
  void OnHostPosted(const SHost& host);

  // A host's session: its graph number on the server (0: none) and the texts the server gave.
  struct SSession {
    std::int32_t graph = 0;
    std::wstring session;
    std::wstring backend;
    std::wstring cookie;
  };
  // Posts the command text to the host (the first post opens a graph there).
  HRESULT PostCommands(const SHost& host, const std::wstring& backend, const std::wstring& cookie,
                       const std::string& text, std::uint32_t timeout);
  HRESULT OnPostError(const SHost& host, const std::wstring& session, std::int32_t graph,
                      const std::wstring& backend, std::int32_t error, const std::wstring& message);
  void CloseHost(const SHost& host);
  void Close();
  bool GetSession(const SHost& host, SSession* out);
  // Forgets the host's graph: its collections are sent again from the start, its objects
  // asked for again.
  HRESULT RestartGraph(const SHost& host, const std::wstring& session, std::int32_t graph,
                       const std::wstring& backend);
  // Posts every non-empty host buffer.
  void PostPending();
  // The graph mode sent with the first post to each host.
  std::map<SHost, std::int32_t> GetGraphModes();
  // "<host key>;<mode name>" for every host in key order, joined by "@"; empty when none.
  std::wstring GetGraphModesText();

  // The network speed test against a host: the average latency (ms), the throughput (KB/s)
  // and the server's thresholds. Any out-pointer may be null.
  HRESULT SpeedTest(const SHost& host, const std::wstring& backend, const std::wstring& cookie,
                    std::uint64_t* latency, double* throughput, std::int32_t* low,
                    std::int32_t* high, IProgress* progress = nullptr);
  // Up to five speed tests; the throughput classified into a graph mode.
  // Tells the callback that a speed test begins or has ended.
  void NotifySpeedTest(bool begins);
  HRESULT TestNetworkThroughputSpeed(const SHost& host, std::int32_t* mode,
                                     const std::wstring& backend, const std::wstring& cookie);
  // The stored mode of the host when forced or recent, else a fresh measurement (stored in
  // the measurement file of the folder given by SetMeasurementFolder).
  HRESULT GetDestinationMode(const SHost& host, std::int32_t* mode, const std::wstring& backend,
                             const std::wstring& cookie);
  // The folder of "NetworkSpeedMeasurement.ini" (the user settings folder by default).
  void SetMeasurementFolder(const std::wstring& folder);
  // Throughput in KB/s against thresholds in kbit/s: 8 DSL, 7 LAN, 6 GBN, 0 for none.
  static std::int32_t ClassifyThroughput(double kbps, std::int32_t low, std::int32_t high);
  // "%s:%d:%s" (S or NS), with the proxy's three parts appended when it has a name.
  static std::wstring HostKey(const SHost& host);

  // Server role: one mirrored command, without its "L:" prefix.
  HRESULT OnCommand(std::int32_t a, std::int32_t b, const wchar_t* text);

  // The renderer's sample, handed to the viewer's callback.
  HRESULT OnSample(const std::uint8_t* data, std::uint32_t length);
  // tsl::IRenderFilterCallbackInterface: every decoded image of the client graph.
  HRESULT OnRender(tsl::IMediaSample* sample) override;

  // ICollectionOwner
  bool TestAndAddRequested(const tsl::SObjectId& id, bool add) override;
  bool IsRequested(const tsl::SObjectId& id) override;
  void NoteCollectionHost(std::int32_t collectionId, const tsl::SObjectId& id) override;

  // tsl::IMasterObjectListNotifications
  HRESULT OnObjectFinished(std::int32_t, std::int32_t, bool) override { return S_OK; }
  HRESULT OnObjectAdded(std::int32_t, std::int32_t) override { return S_OK; }
  HRESULT OnObjectNotify(std::int32_t a, std::int32_t b) override;

  static std::atomic<bool> s_useHttpChannel;
  static std::atomic<bool> s_bViewerAdapterNoClearThreadCache;

  // At most this many positions per created collection and live collections per adapter.
  static constexpr std::int32_t kMaxPositions = 1048576;
  static constexpr std::size_t kMaxCollections = 4096;

 protected:
  void OnReset() override;

 private:
  using Groups = std::vector<std::vector<std::wstring>>;
  using HostLines = std::map<SHost, std::wstring>;

  void StartComputerThread();
  void WakeComputer(std::int32_t kind);
  void RefreshCollections();
  std::set<SHost> CollectionHosts(std::int32_t id);
  void AppendGroup(HostLines& lines, const SHost& host, wchar_t letter, const std::wstring& group);
  void AppendToHost(const SHost& host, const std::wstring& line);
  void FlushLines(const HostLines& lines);
  void BuildCollectionLines(const std::map<std::int32_t, std::int32_t>& created);
  void BuildValueLines(wchar_t letter, const std::map<std::int32_t, std::int32_t>& values);
  void BuildParameterLines(const std::map<std::int32_t, std::map<std::wstring, std::wstring>>& p);
  void BuildImageLines(const std::map<std::int32_t, std::vector<std::int32_t>>& changes);
  void BuildVisibleLines(const std::map<std::int32_t, std::vector<std::int32_t>>& visible);
  void BuildRemoveLines(const std::vector<std::int32_t>& removed);
  bool BuildObjectLine(const tsl::SObjectId& id, tsl::IMasterObjectList* list);

  static Groups SplitGroups(const std::wstring& text);
  // Runs `apply` on the live collection each group names by its first field (groups naming
  // none are skipped); true when `apply` answered true for any.
  bool ForEachNamedCollection(
      const Groups& groups,
      const std::function<bool(IImageCollection*, const std::vector<std::wstring>&)>& apply);
  HRESULT ExecuteCollections(const Groups& groups);
  HRESULT ExecuteImages(const Groups& groups);
  HRESULT ExecuteVisible(const Groups& groups);
  HRESULT ExecuteValue(const Groups& groups, wchar_t letter);
  HRESULT ExecuteRemove(const Groups& groups);
  HRESULT ExecuteM(const Groups& groups);
  HRESULT ExecuteParameters(const Groups& groups);

  void StopThreads();

  CZorSpinLock m_requestedLock;
  std::set<tsl::SObjectId> m_requested;

  CZorMutex m_tokenLock;
  std::map<std::wstring, tsl::SObjectId> m_tokenToId;
  std::map<tsl::SObjectId, std::wstring> m_idToToken;
  std::map<std::wstring, std::int32_t> m_baseNumbers;
  std::map<tsl::SObjectId, SHost> m_idToHost;

  CZorMutex m_stateLock;
  CViewerState m_state;
  CViewerState m_state2;

  std::atomic<bool> m_serverSide{false};
  std::atomic<std::int32_t> m_forcedMode{0};

  CZorMutex m_callbackLock;
  IViewerAdapterCallbackInterface* m_callback = nullptr;

  tsl::IGraphBuilder* m_graph = nullptr;
  tsl::IMasterObjectList* m_list = nullptr;
  std::int32_t m_userValue = 0;
  std::int32_t m_userValue2 = 0;
  std::atomic<std::int32_t> m_checkImages{1};
  CZorMutex m_namesLock;
  std::set<std::wstring> m_names;
  std::int32_t m_commandClient = 0;
  bool m_renderCallback = false;
  void SetRenderCallback(bool on);

  CZorSpinLock m_buffersLock;
  std::map<SHost, std::wstring> m_buffers;
  std::map<SHost, std::set<std::int32_t>> m_hostAnnounces;

  CZorSpinLock m_collectionHostsLock;
  std::map<std::int32_t, std::set<SHost>> m_collectionHosts;

  CZorMutex m_passLock;
  CZorEvent m_callbackReady{true};
  CZorEvent m_wake{false};
  CZorEvent m_passDone{false};
  std::atomic<std::uint64_t> m_passCount{0};
  std::map<SHost, std::set<std::wstring>> m_sourceDeclarations;

  bool StoreSession(const SHost& host, const SSession& session);
  std::wstring ChooseGraphMode(const SHost& host, const std::wstring& backend,
                               const std::wstring& cookie);

  CZorMutex m_sessionsLock;
  std::map<SHost, SSession> m_sessions;
  CZorSpinLock m_channelsLock;
  std::multimap<SHost, IUnknown*> m_channels;
  CZorSpinLock m_modesLock;
  std::map<SHost, std::int32_t> m_chosenModes;
  std::atomic<std::int32_t> m_closeGuard{0};

  struct SMeasured {
    std::int32_t mode = 0;
    std::wstring date;
  };
  CZorMutex m_destinationLock;
  bool m_measurementsLoaded = false;
  std::wstring m_measurementFolder;
  std::map<SHost, SMeasured> m_measured;
  std::map<SHost, bool> m_forced;

  std::unique_ptr<CRQSComputerThread> m_computer;
  std::unique_ptr<CPassThread> m_passThread;
  std::atomic<bool> m_stop{false};

  std::set<tsl::SObjectId> m_objectsSent;
  std::uint32_t m_objectsTotal = 0;
  std::set<std::int32_t> m_passCreated;  // ids of the C lines built by the current pass
};

}  // namespace RQS
