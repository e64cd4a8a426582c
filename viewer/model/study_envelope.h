// One open study as the viewer displays it: its data-model study, its image and object
// series built from the study file, presentation states, bookmarks, study parts, the three
// layout-data objects, the slices by image UID, the series display order, the user's rights
// for the study and the threads that load it (the exploder of multi-frame images, load-all,
// the wait for an offline study, the default layout).
//
// The modules above the data model are reached through the faces of study_envelope_faces.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/cache/server_info.h"
#include "viewer/foundation/sync.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/model/series_order.h"
#include "viewer/model/series_placeholder.h"
#include "viewer/model/study_envelope_faces.h"

class CBasicControlSection;
class CCachedControlFileLoader;
class CConfigFileLoader;
class CControlFileModel;
class CControlSection;
class CExploderThread;
class CGraffityManager;
class CImageSectionCache;
class CSequence;
class CSlice;
class CStudy;
class CStudyLayoutData;
class CSUVMeasurement;

// The record ResolveDefaultLayout works on.
struct SDefaultLayoutResolution {
  std::wstring resourceName;
  CConfigFileLoader* loader = nullptr;  // in and out
  bool keep = false;                    // in and out: the caller takes the loader
  int index = 0;
  std::wstring humanName;               // out
  int parameter1 = 0;
  int parameter2 = 0;
};

class CStudyEnvelope {
 public:
  static constexpr int kDeferLoadAll = 1;
  static constexpr int kDeferFirstAndLastParts = 2;
  static constexpr int kDeferObjectSeries4 = 4;
  static constexpr int kDeferShowPresentationState = 8;

  explicit CStudyEnvelope(const SServerZavazuInfo& loadControl = SServerZavazuInfo(),
                          bool cacheFlag = true);
  virtual ~CStudyEnvelope();
  CStudyEnvelope(const CStudyEnvelope&) = delete;
  CStudyEnvelope& operator=(const CStudyEnvelope&) = delete;

  // ---- The study and its opening.
  // Loads the study for the key (the study file's path or request) unless its study holds its
  // file already, then parses the study file.
  virtual bool OpenByStudyId(const std::wstring& key, int flags);
  // Parses the study's first control file; false without one.
  bool ParseStudyFile();
  CStudy* GetStudy() const { return m_study.get(); }
  const SServerZavazuInfo& GetLoadControl() const { return m_loadControl; }
  // The study key without its "&series=" and "&image=" qualifiers.
  virtual std::wstring GetStudyId() const;
  const std::wstring& GetStudyKey() const { return m_studyKey; }
  const wchar_t* GetStudyKeyOrNull() const;
  // The study information's "Study ID Number".
  std::wstring GetStudyInstanceText() const;
  virtual std::wstring GetModalityText() const;
  void SetDefaultModalityText(const std::wstring& text) { m_defaultModalityText = text; }
  bool IsPetCtStudy() const;
  bool IsPetCt() const { return IsPetCtStudy(); }
  bool IsRemoteRepositoryStudy() const;
  virtual bool IsCopy() const { return false; }

  // ---- Series.
  int GetSequenceCount() const;
  CSequence* GetSequence(int index) const;
  virtual int GetSeriesCount() const { return GetSequenceCount(); }
  virtual CSequence* GetSeries(int index) const { return GetSequence(index); }
  int GetObjectListCount() const;
  IEnvelopeObjectSeries* GetObjectList(int index) const;
  // Takes the series (once); with bindPlaceholders binds it to the first placeholder of the
  // current layout that names its identity.
  bool AddSeries(std::unique_ptr<CSequence> series, bool bindPlaceholders);
  // Takes the series out of the list without deleting it (its caller, or its own destructor,
  // does); nothing once the envelope closes. Its placeholders are erased or unbound.
  void RemoveSeries(CSequence* series, bool erasePlaceholders);
  std::vector<CSequence*> FindSeriesByUid(const std::wstring& uid, const std::wstring& secondUid) const;
  std::vector<CSequence*> FindSeriesByKindAndUid(const std::wstring& uid, int kind,
                                                 const std::wstring& secondUid) const;
  std::vector<CSequence*> FindSeriesByKindAndInstanceUid(const std::wstring& uid, int kind) const;
  // The series of the PET/CT cache record at the index, null out of range.
  CSequence* GetPetCtCachedSeries(int index) const;
  // The value every eligible series must accept: asked once of the application.
  int GetImageSetting();
  void SetImageSetting(int value) { m_imageSetting = value; }
  // Copies the values into the study's SUV measurement (made on the first call) and gives it
  // to every series, or nothing with clear.
  void SetSuvParameters(const CSUVMeasurement& values, bool clear);
  CSUVMeasurement* GetSuvMeasurement() const { return m_suvMeasurement.get(); }
  // True when at least one series accepts the value and none refuses it.
  bool ApplyToEligibleSeries(int value);
  bool TryLockSeries();
  void UnlockSeries();
  CSync* GetSeriesLock() { return &m_seriesLock; }
  int GetImageCount() const;
  std::int64_t GetTotalBytes() const;
  std::int64_t GetDisplayedBytes() const;
  int CountSpecialSeries() const;
  bool HasOnlySpecialSeries() const;
  virtual int GetDisplayableSeriesCount() const;
  bool AreAllSeriesReady(int argument) const;
  bool HasNoPendingSeries() const;
  CSequence* FindFirstSpecialSeries() const;
  CSequence* FindPetSeries() const;
  CSequence* FindGlobalStackSeries() const;
  int NextSequenceId() { return ++m_sequenceIdCounter; }
  int AllocateSeriesIndex();
  int GetNextSeriesIndex() const;
  // The larger of the local and the server's highest series number (asked once).
  int GetMaxSeriesNumber();

  // ---- Display order.
  std::vector<int> GetSeriesOrder(bool markedLast);
  void SetSeriesOrder(const std::vector<int>& order);
  std::map<int, int> GetSeriesOrderMap();
  void BuildPositionMap();
  CSequence* GetAdjacentSeries(CSequence* series, bool previous, bool wrap);

  // ---- Presentation states.
  int GetPresentationStateCount();
  CPresentationState* GetPresentationState(int index);
  std::vector<CPresentationState*> GetSortedPresentationStates();
  CPresentationState* FindPresentationStateByName(const std::wstring& name);
  CPresentationState* FindPresentationStateByTime(double timeStamp, int kind);
  void AddPresentationState(std::unique_ptr<CPresentationState> state, bool makeCurrent);
  bool DeletePresentationState(CPresentationState* state);
  std::unique_ptr<CPresentationState> DetachPresentationState(CPresentationState* state);
  CPresentationState* GetCurrentPresentationState(int index) const;
  bool SetCurrentPresentationState(int index, CPresentationState* state);
  CPresentationState* SelectStartupPS(int index, bool allowFallback);
  bool SetStartupPS(CPresentationState* state);
  CPresentationState* GetStartupPS(int index) const;

  // ---- Bookmarks and the conference display protocol.
  std::vector<CUserBookmark*> GetSortedBookmarks();
  int GetBookmark(std::vector<CUserBookmark*>& out);
  int GetBookmarksByName(const std::wstring& name, std::vector<CUserBookmark*>& out);
  void AddBookmark(std::unique_ptr<CUserBookmark> bookmark);
  bool DeleteBookmark(CUserBookmark* bookmark);
  CConferenceDisplayProtocol* GetConferenceProtocol() const { return m_conferenceProtocol.get(); }
  void SetConferenceProtocol(std::unique_ptr<CConferenceDisplayProtocol> protocol);

  // ---- Study parts.
  int GetStudyPartCount();
  CStudyPart* GetStudyPart(int index);
  // kind -1: all parts appended; 0: kinds 0 and 3; others exactly.
  void GetStudyPartsOfKind(std::vector<CStudyPart*>& out, int kind, bool activeOnly);
  void AddStudyPart(std::unique_ptr<CStudyPart> part);
  bool DeleteStudyPart(CStudyPart* part);
  std::unique_ptr<CStudyPart> DetachStudyPart(CStudyPart* part);
  // The image goes to the key-image page, which is made ("-1", "Key Images") when there is
  // none.
  bool EnsureKeyImagePage(CSlice* image);
  int FindOfInterestIndex();
  CStudyPart* GetOfInterestPart();
  CStudyPart* GetActivePart();
  void OrderStudyParts(bool refreshLast);
  void LoadFirstAndLastParts();

  // ---- Key images.
  std::shared_ptr<CKeyImageManager> GetKeyImageManager();
  void SignalKeyImagesReady();
  bool WaitKeyImagesReady();
  // Sorts resources into key-image objects (prefix "#...") and stored DICOM key-image notes
  // ("DICOMOBJ#..." of "TYPE" "KIN"); the number of resources looked at.
  int GetKeyImageObjList(const std::vector<CBasicControlSection*>& resources,
                         const std::wstring& prefix,
                         std::vector<std::unique_ptr<CKeyImage>>& keyImages,
                         std::vector<CBasicControlSection*>& dicomObjects);

  // ---- Slices and late sections.
  CSlice* FindSliceByUid(const std::wstring& uid);
  void RegisterSlice(CSlice* slice);
  void AddImageSection(CBasicControlSection* section, bool addFlag);
  void AddOverlaySection(CBasicControlSection* section);
  void UpdateStudySection(CBasicControlSection& section, bool secondFile);
  CImageSectionCache* GetImageSectionCache(bool create);
  void ReleaseImageSectionCache();

  // ---- Archive state and deferred requests.
  int GetArchiveState() const;
  void SetArchiveStateRaw(int state);
  void SetArchiveState(int state);
  bool IsWaitingForOnline() const { return m_waitingForOnline; }
  void SetWaitingForOnline(bool waiting);
  bool MustWaitForOnline() const;
  bool IsUnavailable() const;
  void AddDeferredRequests(int bits);
  bool HasDeferredRequest(int bits);
  void ClearDeferredRequests();
  int GetDeferredRequests();
  bool IsStopping() const { return m_stopping; }
  bool IsUnavailableReported() const { return m_unavailableReported; }
  void SetUnavailableReported(bool reported) { m_unavailableReported = reported; }
  void StopLoading();

  // ---- Loading threads.
  void PrioritizeExploding(CSequence* series);
  bool IsExploderIdle();
  // Stops every exploder of the process for good (the application's exit).
  static void StopAllExploders();
  CWorkerThread* StartLoadAllAsync(int argument);
  CWorkerThread* StartLoadAll(int argument);
  CWorkerThread* StartLoadAllWhenOnline(int argument);
  void ReloadObjectListsOfKind4();
  bool IsReadyForRemoteLoad(int argument);
  void AsyncLoadDefaultLayoutThread(int index, int argument);
  bool EnsureDefaultLayout(int index, int argument, bool fromThread, bool variant);
  CThreadManager& GetLoadAllManager() { return m_loadAllManager; }

  // ---- Default layout.
  std::wstring FormatLayoutRequest(const std::wstring& resourceName, int index, int parameter1,
                                   int parameter2);
  bool ResolveDefaultLayout(SDefaultLayoutResolution& record);
  bool LoadDefaultLayout(const std::wstring& resourceName, int index, int parameter);
  bool LoadLayoutVariant(const std::wstring& resourceName, int index, int parameter);
  bool LoadLayoutResource(const std::wstring& resourceName, int index);
  CStudyLayoutData* GetLayoutData(int index) const;
  CStudyLayoutData* GetDefaultLayoutData(int index) const;
  CStudyLayoutData* GetSavedLayoutData(int index) const;
  // The human name of the last resolved default layout.
  std::wstring GetDefaultLayoutName() const;
  // Replaces the "PR WINDOW" sections of a layout file with the windows of the series.
  bool WritePresentationWindows(CControlFileModel& layoutFile, int index);
  bool IsDefaultLayoutLoaded(int index) const;
  // The placeholder of the current layout bound to the series takes the window, and the series
  // its placeholder number; false for another index or no such placeholder.
  bool UpdatePlaceholderOfSeries(CSequence* series, const plat::ui::Rect& window, int index);
  virtual const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const;
  virtual void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& placeholders);

  // ---- Faces of the layout code.
  virtual int GetMismatchState() const { return 0; }
  virtual bool MayStillBeShown() const { return false; }
  virtual void PrepareDisplayState() {}
  virtual void ApplyDefaultWindowGeometry(int x, int y, int size) {
    (void)x;
    (void)y;
    (void)size;
  }
  virtual void MergeWindowLevels(const std::vector<std::wstring>& presets,
                                 const std::wstring& defaultLevel) {
    (void)presets;
    (void)defaultLevel;
  }
  virtual void ReapplyPresentationState() {}

  // ---- Stored values.
  CPermissions& GetPermissions() { return m_permissions; }
  void SetStudyTag(void* tag) { m_studyTag = tag; }
  void* GetStudyTag() const { return m_studyTag; }
  void SetStudyFlag(bool flag) { m_studyFlag = flag; }
  bool GetStudyFlag() const { return m_studyFlag; }
  void SetExternalFlag(bool flag) { m_externalFlag = flag; }
  bool GetExternalFlag() const { return m_externalFlag; }
  CGraffityManager* GetGraffityManager() const { return m_graffityManager; }
  void SetGraffityManager(CGraffityManager* manager) { m_graffityManager = manager; }
  CSync* GetStudyLock() { return &m_studyLock; }

 private:
  friend class CExploderThread;
  friend class CStudyFileParser;
  friend bool QueueMultiFrameImage(CStudyEnvelope&, const CBasicControlSection&, int, int, int,
                                   CSequence*, bool);
  friend void ReleaseExploder(CStudyEnvelope&);
  friend CExploderThread* PeekExploder(CStudyEnvelope&);
  struct SDefaultLayoutWorker;
  struct SLoadWork;
  class COrderView;

  CControlFileModel* FirstFile() const;
  CControlFileModel* SecondFile() const;
  void AddSectionToStudyFiles(CBasicControlSection& section);
  void OnSliceAdded(CSlice* slice);
  IImageSectionListener* GlobalStackListener() const;
  bool OnlineGate(int argument, bool& handled, CWorkerThread*& result);
  bool SaveLayoutCopy(int index, CConfigFileLoader* loader, CPresentationState* startup);
  void ClearStatePointers(CPresentationState* state);
  void SortStudyPartsUnlocked();
  static int LoadAllWorker(void* argument);
  static int WhenOnlineWorker(void* argument);
  static int DefaultLayoutWorker(void* argument);
  void RunWhenOnline(int argument);

  std::unique_ptr<CStudy> m_study;
  CStudyPart* m_ofInterestPart = nullptr;
  std::vector<std::unique_ptr<CSequence>> m_series;
  std::vector<std::unique_ptr<IEnvelopeObjectSeries>> m_objectSeries;
  std::shared_ptr<CKeyImageManager> m_keyImageManager;
  std::vector<CSequence*> m_petCtCache;
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_remoteLoadReportPending{true};
  std::unique_ptr<CStudyLayoutData> m_defaultLayout;
  bool m_defaultLayoutLoaded = false;
  std::wstring m_defaultLayoutName;
  CPresentationState* m_currentPresentationState = nullptr;
  CPresentationState* m_startupPresentationState = nullptr;
  std::vector<std::unique_ptr<CPresentationState>> m_presentationStates;
  std::vector<std::unique_ptr<CUserBookmark>> m_bookmarks;
  std::vector<std::unique_ptr<CStudyPart>> m_studyParts;
  std::unique_ptr<CConferenceDisplayProtocol> m_conferenceProtocol;
  CSync m_partsLock;
  CSync m_stateLock;
  CSync m_bookmarkLock;
  CSync m_layoutLock;
  CSync m_requestLock;
  CSync m_studyLock;
  std::unique_ptr<CStudyLayoutData> m_savedLayout;
  std::unique_ptr<CStudyLayoutData> m_currentLayout;
  std::wstring m_studyKey;
  void* m_studyTag = nullptr;
  int m_sequenceIdCounter = 0;
  SServerZavazuInfo m_loadControl;
  CSeriesOrder m_seriesOrder;
  CPermissions m_permissions;
  int m_serverMaxSeriesNumber = -1;
  std::wstring m_defaultModalityText = L"MR";
  bool m_studyFlag = false;
  std::mutex m_sliceMapLock;
  std::map<std::wstring, CSlice*> m_slicesByUid;
  bool m_externalFlag = false;
  int m_seriesCounter = 0;
  CThreadManager m_loadAllManager{"StartLoadAllThreadManager"};
  CExploderThread* m_exploder = nullptr;  // under the process-wide exploder lock
  CSync m_seriesLock;
  CSync m_defaultLayoutLock;
  std::atomic<int> m_defaultLayoutLoading{0};
  plat::Event m_defaultLayoutDone{true, false};
  std::unique_ptr<CImageSectionCache> m_imageSectionCache;
  std::mutex m_cacheLock;
  int m_deferredRequests = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_unavailableReported{false};
  std::atomic<bool> m_waitingForOnline{false};
  plat::Event m_keyImagesReady{true, false};
  std::unique_ptr<CSUVMeasurement> m_suvMeasurement;
  int m_imageSetting = 1;
  bool m_refreshImageSetting = true;
  CGraffityManager* m_graffityManager = nullptr;
  // Serialises the look-up and addition of sections of the two study files between the
  // exploder and the callers of AddImageSection.
  std::recursive_mutex m_studyFileLock;
};
