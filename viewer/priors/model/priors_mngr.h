// The process-wide model of a patient's history: the priors, notes, orders, anatomic-related
// priors, ECG and XDS-report caches filled from the servers of the open studies, the server
// commands that change the history, archive states and transfers, remote-repository state and
// the snapshots with which a window sees that the history changed on the server.
//
// Records are shared: a cleared cache drops its references, and a caller still holding a record
// keeps it and the reply file its fields are read from. Loads run outside the cache locks, with
// one in-flight mark per key: a reader of a key being loaded waits for that load only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "viewer/cache/file_cache.h"
#include "viewer/cache/server_info.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/patient_records.h"
#include "viewer/model/prior_study.h"
#include "viewer/priors/model/priors_order.h"

using NotePtr = std::shared_ptr<CNote>;
using NoteList = std::vector<NotePtr>;
using OrderPtr = std::shared_ptr<COrder>;
using OrderList = std::vector<OrderPtr>;
using ReplyPtr = std::shared_ptr<CConfigFileLoader>;

// One cache: key -> list of shared records, with the in-flight marks of its loads. Clearing
// raises the generation, so a load that began before a clear files nothing.
template <class T>
class CRecordCache {
 public:
  using Ptr = std::shared_ptr<T>;
  using List = std::vector<Ptr>;
  // What a load hands back: nothing (failed, the key stays absent) or records to file.
  struct SLoad {
    bool ok = false;
    List records;
    bool enter = true;  // false: answered, but the key is entered only for a caller's list
    bool content = false;  // the reply was not empty
  };

  // The key's list (copied into out when given). An absent key is loaded once by this caller
  // while other readers of the key wait; a failed load enters an empty list when out is given.
  // False only when the wait for another reader's load timed out (nothing changed).
  bool Get(const std::wstring& key, List* out, const std::function<SLoad()>& load,
           const std::function<void(List&, Ptr)>& insert);
  static constexpr std::uint64_t kAnyGeneration = ~0ULL;
  // Runs fn on the key's list (inserted when absent) under the lock; with a generation, only
  // when the cache was not cleared since (else false, nothing changed).
  bool Modify(const std::wstring& key, const std::function<void(List&)>& fn,
              std::uint64_t generation = kAnyGeneration);
  bool Has(const std::wstring& key) const;
  bool Find(const std::wstring& key, List& out) const;
  // Copies of every key and list, in key order.
  std::vector<std::pair<std::wstring, List>> Entries() const;
  void Clear();
  std::uint64_t Generation() const;

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_loaded;
  std::map<std::wstring, List, SOrdinalLess> m_map;
  std::set<std::wstring, SOrdinalLess> m_inFlight;
  std::uint64_t m_generation = 0;
};

// A repository of an enterprise archive as a priors reply lists it.
struct SRepositoryEntry {
  std::wstring id;
  int status = 0;
  int examCount = 0;
  bool operator==(const SRepositoryEntry&) const = default;
};

// How the manager reaches its servers: the real sender uses the cache factory's HTTP caches;
// tests may put a recording one in place.
class IPriorsTransport {
 public:
  virtual ~IPriorsTransport() = default;
  // A synchronous request of info's object text, with an optional body; throws the viewer's
  // exceptions on failure.
  virtual std::vector<std::uint8_t> Request(const SServerZavazuInfo& info, const std::string& body) = 0;
  // The reply streamed to the listener; false on failure.
  virtual bool RequestStream(const SServerZavazuInfo& info,
                             IFileCache::SAsyncRequestListener* listener) = 0;
};

class CStudyEnvelope;

// The main frame as the remote-priors parse tells it what arrived (installed by the frame).
class IPriorsMainFrame {
 public:
  virtual ~IPriorsMainFrame() = default;
  // Message 1835: the priors have changed.
  virtual void PostPriorsChanged() = 0;
  // Message 1836: remote repositories were reported.
  virtual void PostRepositoriesReported() = 0;
};
// Installs the face (null removes it); returns the previous one.
IPriorsMainFrame* SetPriorsMainFrame(IPriorsMainFrame* frame);

class CPriorsMngr {
 public:
  class CPriorsSnapshot {
   public:
    struct SPrior {
      std::wstring id;
      std::vector<std::wstring> orderIds;
      std::vector<std::wstring> noteIds;
      bool operator==(const SPrior&) const = default;
    };
    struct SEntry {
      std::wstring key;
      std::vector<SPrior> priors;
      bool operator==(const SEntry&) const = default;
    };
    virtual ~CPriorsSnapshot() = default;
    bool operator==(const CPriorsSnapshot& o) const { return entries == o.entries; }
    std::vector<SEntry> entries;
  };

  class CKemoECGSnapShot {
   public:
    struct SEcg {
      std::wstring status;
      DateValue date;
      bool operator==(const SEcg& o) const {
        return status == o.status && date.status == o.date.status && date.date == o.date.date;
      }
    };
    struct SEntry {
      std::wstring key;
      std::vector<SEcg> ecgs;
      bool operator==(const SEntry&) const = default;
    };
    virtual ~CKemoECGSnapShot() = default;
    bool operator==(const CKemoECGSnapShot& o) const { return entries == o.entries; }
    std::vector<SEntry> entries;
  };

  struct sPriorRequestParameters {
    virtual ~sPriorRequestParameters() = default;
    std::wstring studyId;
    std::wstring key;
    IFileCache::SAsyncRequestListener* listener = nullptr;  // not owned
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::wstring failureText;
    std::wstring message;
  };

  // The one manager of the process (made on first use).
  static CPriorsMngr& GetInstance();

  CPriorsMngr();
  virtual ~CPriorsMngr();
  CPriorsMngr(const CPriorsMngr&) = delete;
  CPriorsMngr& operator=(const CPriorsMngr&) = delete;

  // Null puts the cache factory's transport back.
  void SetTransport(IPriorsTransport* transport);
  // The zero-image filter flags. Until they are set, each priors parse takes them from the
  // start-up reply's [FILTER_STUDY_OPTIONS] (the settings' reply options).
  void SetZeroImageFilter(const SZeroImageFilter& filter);

  // The ids of a study's priors from every server in turn (no cache lock is held meanwhile).
  virtual bool GetPriorsByZavazuionLocked(int kind, const std::wstring& value, bool autofetch,
                                          int count, std::vector<std::wstring>& ids);
  // The one record of that id, or among several the first whose history search mode is not 3.
  virtual PriorPtr FindPrior(const std::wstring& id);
  virtual int IndexOfPrior(const std::wstring& id, const std::wstring& studyKey);
  virtual bool HasPriors(const std::wstring& studyKey);
  // Throws CRuntimeException for a record without a server text; a server text already
  // registered (exact comparison) is not added again.
  virtual void AddServer(const SServerZavazuInfo& server);

  // Reading operations: the key's records, loaded on first use.
  void GetPriors(const std::wstring& studyId, const std::wstring& patientKey,
                 const std::wstring& cacheKey, PriorList& out);
  // New records over copies of the sections, owned by the caller.
  void GetPriorCopies(const std::wstring& studyId, const std::wstring& patientKey,
                      const std::wstring& cacheKey, PriorList& out);
  void GetAnatomicRelatedPriors(const std::wstring& studyId, const std::wstring& patientKey,
                                const std::wstring& cacheKey, PriorList& out);
  void GetOrders(const std::wstring& priorId, const std::wstring& patientKey,
                 const std::wstring& studyIdentifier, const SServerZavazuInfo& server,
                 OrderList* out);
  void GetOrdersForPrior(CPriorStudy& prior, OrderList* out);
  void GetNotes(const std::wstring& priorId, const std::wstring& patientKey,
                const std::wstring& studyIdentifier, const SServerZavazuInfo& server,
                NoteList* out);
  void GetNotesForPrior(CPriorStudy& prior, NoteList* out);
  void GetEcgs(const std::wstring& medicalRecordNumber, PriorList& out);
  void GetXdsReports(const std::wstring& studyId, PriorList& out);
  bool HasNotes(const std::wstring& priorId) const { return m_notes.Has(priorId); }
  bool HasOrders(const std::wstring& priorId) const { return m_orders.Has(priorId); }
  void FindPriorsById(const std::wstring& id, PriorList& out);
  PriorPtr FindPriorInStudy(const std::wstring& id, const std::wstring& studyKey);
  PriorPtr ClonePriorInStudy(const std::wstring& id, const std::wstring& studyKey);
  bool IsRemoteHistoryMode() const;
  bool HasSeveralServers() const;
  void SetNotePermissions(bool mayReadNotes, bool mayReadReports);
  std::vector<SRepositoryEntry> GetRepositoryIds(int status) const;
  int GetRepositoryCount(int status) const;
  bool HasNoRepositories(int status) const;
  std::map<std::wstring, std::wstring> GetRepositoryStatuses() const;
  std::wstring GetSopOrderStatus() const;
  bool IsRepositoryFinal() const;
  std::vector<std::wstring> GetEcgWarnings() const;
  std::vector<SServerZavazuInfo> GetServers() const;

  // List requests.
  bool LoadPriors(const std::wstring& studyId, const std::wstring& patientKey,
                  const std::wstring& cacheKey);
  // Flags: 1 studies added, 2 remote repositories reported.
  int ParsePriorsList(const ReplyPtr& reply, const SServerZavazuInfo& server,
                      const std::wstring& cacheKey);
  bool LoadAnatomicRelatedPriors(const std::wstring& studyId, const std::wstring& patientKey,
                                 const std::wstring& cacheKey);
  bool LoadNotes(const std::wstring& priorId, const std::wstring& patientKey,
                 const std::wstring& studyIdentifier, const SServerZavazuInfo& server);
  bool LoadOrders(const std::wstring& priorId, const std::wstring& patientKey,
                  const std::wstring& studyIdentifier, const SServerZavazuInfo& server);
  // The canned notes file (comment lines kept), or null; nothing is cached.
  std::unique_ptr<CConfigFileLoader> LoadCannedNotes(const SServerZavazuInfo& server);
  bool GetPriorsByZavazuion(int kind, const std::wstring& value, bool autofetch, int count,
                            const SServerZavazuInfo& server, std::wstring& error,
                            std::vector<std::wstring>& ids);
  bool GetPriorsByZavazuionFromAll(int kind, const std::wstring& value, bool autofetch, int count,
                                   std::vector<std::wstring>& ids);
  void LoadKemoEcgList(const std::wstring& medicalRecordNumber);
  bool ParseKemoEcgList(const ReplyPtr& reply, const std::wstring& medicalRecordNumber);
  std::wstring CheckSop(const std::wstring& list, const std::wstring& classes);

  // Note and order edits. AddNote, HideNote and DetachOrder answer false when the server
  // command failed (the notes or orders are reloaded in any case).
  bool SaveNoteOnServer(const std::wstring& studyId, const std::wstring& patientKey,
                        const std::wstring& studyIdentifier, int type, const std::wstring& text,
                        const SServerZavazuInfo& server);
  bool HideNoteOnServer(CPriorStudy& prior, const CNote& note);
  bool DetachOrderOnServer(CPriorStudy& prior, const COrder& order);
  bool AddNote(CPriorStudy& prior, int type, const std::wstring& text);
  bool HideNote(CPriorStudy& prior, const CNote& note);
  bool DetachOrder(CPriorStudy& prior, const COrder& order);
  bool ReloadNotes(const std::wstring& priorId, const std::wstring& patientKey,
                   const std::wstring& studyIdentifier, const SServerZavazuInfo& server);
  bool ReloadOrders(const std::wstring& priorId, const std::wstring& patientKey,
                    const std::wstring& studyIdentifier, const SServerZavazuInfo& server);
  static std::unique_ptr<CNote> CreateLocalNote(const std::wstring& text);
  bool SaveNotesToFile(const std::wstring& priorId, const std::wstring& patientKey,
                       const std::wstring& cacheKey, const std::wstring& studyIdentifier,
                       const std::wstring& path);
  // The address of an XDS report (the default server's scheme).
  std::wstring BuildRetrieveDocumentUrl(const std::wstring& reportLink) const;

  // Archive states and transfers.
  int UpdateArchiveStatus(const std::wstring& patientKey, const std::wstring& studyId, bool remote);
  bool TransferStudy(CPriorStudy& prior, bool bringOnline);
  bool bring_online(const SServerZavazuInfo& server, const std::wstring& studyId);
  bool ResetArchiveErrorOnServer(CPriorStudy& prior);
  // BringOnline and TakeOffline mark the transfer requested only when the request succeeded.
  bool BringOnline(CPriorStudy& prior);
  bool TakeOffline(CPriorStudy& prior);
  bool ResetArchiveError(CPriorStudy& prior);
  bool RefreshArchiveStatus(CPriorStudy& prior);
  void RefreshStudyArchiveStatus(CStudyEnvelope& envelope, const std::wstring& patientKey);
  bool RefreshAllArchiveStatuses();
  bool RefreshRequestedArchiveStatuses();

  // Remote priors.
  void RequestRemotePriors(sPriorRequestParameters& request);
  void LoadRemotePriors(sPriorRequestParameters& request);
  bool SendAsyncRequest(sPriorRequestParameters& request, const SServerZavazuInfo& server);
  // Tells the main frame what the reply added (1835 studies, 1836 repositories).
  int ParseRemotePriorsReply(const std::wstring& text);
  int ParseRemoteRepositories(CBasicConfigFileLoader& file, const std::wstring& section);
  // The same for a section in hand (the start-up reply's [REPOSITORIES]).
  int ParseRemoteRepositories(CBasicConfigFileLoader& file, CBasicControlSection& section);
  void SetRepositoryStatus(const std::wstring& repositoryId, const std::wstring& status);

  // Clearing.
  void ClearPriors();
  void ClearOrders();
  void ClearNotes();
  void ClearAnatomicRelatedPriors();
  void ClearEcgs();
  void ClearXdsReports();
  void ClearAll();

  // Snapshots.
  void TakeSnapshot(CPriorsSnapshot& snapshot, const std::vector<std::wstring>& idsOfInterest,
                    bool skipRemote);
  void TakeKemoSnapshot(CKemoECGSnapShot& snapshot, bool skipRemote);

  // One command request: the servlet's query from the parameters (sorted by name), the body,
  // the reply text. False (after the warning report) when the request failed.
  struct SCommandRequest {
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::string body;
    std::wstring reply;
    std::wstring failureText;
    std::wstring message;
  };
  bool SendRequest(SCommandRequest& request, const SServerZavazuInfo& server, bool trace,
                   const wchar_t* servlet = L"studylist");

 private:
  ReplyPtr LoadReply(const std::wstring& text, const SServerZavazuInfo& server);
  void KeepReply(const ReplyPtr& reply);
  CRecordCache<CNote>::SLoad FetchNotes(const std::wstring& priorId, const std::wstring& patientKey,
                                        const std::wstring& studyIdentifier,
                                        const SServerZavazuInfo& server);
  CRecordCache<COrder>::SLoad FetchOrders(const std::wstring& priorId,
                                          const std::wstring& patientKey,
                                          const std::wstring& studyIdentifier,
                                          const SServerZavazuInfo& server);
  void MarkRemoteHistoryMode(CConfigFileLoader& file);
  // The parses filing into caches of the given generations (a cache cleared since gets nothing).
  int ParsePriorsListAt(const ReplyPtr& reply, const SServerZavazuInfo& server,
                        const std::wstring& cacheKey, std::uint64_t priorsGeneration,
                        std::uint64_t xdsGeneration);
  bool ParseKemoEcgListAt(const ReplyPtr& reply, const std::wstring& medicalRecordNumber,
                          std::uint64_t generation);
  bool StoreFreshState(CPriorStudy& prior);
  bool RefreshPriors(bool requestedOnly);
  std::vector<std::uint8_t> Transport(const SServerZavazuInfo& info, const std::string& body);
  PriorPtr CopyPrior(const CPriorStudy& source);

  mutable std::mutex m_stateLock;  // warnings, servers, flags, repositories
  std::vector<std::wstring> m_ecgWarnings;
  std::map<std::wstring, std::wstring, SOrdinalLess> m_repositoryStatus;
  bool m_mayReadNotes = false;
  bool m_mayReadReports = false;
  bool m_remoteHistoryMode = false;
  SZeroImageFilter m_filter;
  bool m_filterSet = false;
  CRecordCache<CPriorStudy> m_priors;
  CRecordCache<COrder> m_orders;
  CRecordCache<CNote> m_notes;
  CRecordCache<CPriorStudy> m_anatomic;
  CRecordCache<CPriorStudy> m_ecgs;
  CRecordCache<CPriorStudy> m_xds;
  std::mutex m_keptLock;
  std::vector<ReplyPtr> m_kept;
  std::vector<SServerZavazuInfo> m_servers;
  std::wstring m_remotePriorsKey;
  std::wstring m_sopOrderStatus;
  bool m_repositoryFinal = false;
  int m_repositoryCount = 0;
  std::vector<SRepositoryEntry> m_repositories[4];
  IPriorsTransport* m_transport = nullptr;
};

// The repository status of a word: "Waiting" 0, "Success" 1, "Partial" 2, any other 3.
int RepositoryStatusFromText(const std::wstring& text);
// The request base's "exid" parameter: from "exid=" up to the next "&" (empty without one).
std::wstring ExidParameter(const std::wstring& requestBase);
// The transport kind of a command request: kind 3 stays, the web kinds 2, 4, 7, 8 become 2,
// the others stay; security levels 1 and 2 make it 3.
int CommandTransportKind(int kind, int securityLevel);
// The server text up to its first ":" (the whole text without one).
std::wstring ServerHost(const std::wstring& server);
