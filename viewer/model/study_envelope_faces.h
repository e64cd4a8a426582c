// What the study envelope asks of the modules that sit above the data model: the series it
// holds, its presentation states, bookmarks and study parts, the key-image manager, the
// prior-studies manager and the application. Each face is implemented by its owner and
// installed at start-up; without one, the envelope skips what it would have made or told.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "viewer/cache/server_info.h"
#include "viewer/model/permissions.h"

class CBasicControlSection;
class CDicomFile;
struct SLayoutContextScope;
class CControlFileModel;
class CControlSectionModel;
class CSequence;
class CSlice;
class CStudyEnvelope;
class CSUVMeasurement;
class IImageSectionListener;

// The series operations the envelope relies on, beside CSequence. The image series implement
// it; the envelope reaches it with dynamic_cast from its CSequence pointers.
class IEnvelopeSeries {
 public:
  virtual ~IEnvelopeSeries() = default;
  // Reads the series "SERIES#<seriesIndex+1>" of the study file; counter counts the image
  // series read before it.
  virtual bool ReadFromStudyFile(CControlFileModel& file, CStudyEnvelope& envelope,
                                 int seriesIndex, int counter) = 0;
  virtual int GetSeriesIndex() const = 0;
  virtual int GetSeriesNumber() const = 0;
  virtual int GetSeriesKey() const = 0;
  virtual int GetModalityCode() const = 0;
  virtual std::wstring GetUid() const = 0;
  virtual std::wstring GetSecondUid() const = 0;
  virtual bool IsHidden() const = 0;
  virtual bool IsSpecial() const = 0;
  virtual bool IsReconstruction() const = 0;
  virtual bool IsExcludedFromCaching() const { return false; }
  virtual bool IsFirstImageMarked() const { return false; }
  virtual bool IsGlobalStack() const { return false; }
  // The global stack's section listener; null for other series.
  virtual IImageSectionListener* GetSectionListener() { return nullptr; }
  virtual int GetPlaceholderNumber() const { return 0; }
  virtual void SetPlaceholderNumber(int number) { (void)number; }
  virtual void SetDisplayOrder(int order) = 0;
  virtual int GetSliceCount() const = 0;
  virtual CSlice* GetSlice(int index) const = 0;
  // Adds the image at the index (its section being in the study file); the slice or null.
  virtual CSlice* AddImage(int index, bool addFlag) = 0;
  virtual void StartLoadAll(int argument) = 0;
  virtual void Stop() = 0;
  virtual bool IsReadyFor(int argument) const = 0;
  virtual bool HasPendingImage() const { return false; }
  virtual std::int64_t GetMemoryTotal() const { return 0; }
  virtual std::int64_t GetDataSize() const { return 0; }
  // A slice that belongs to a key-image object.
  virtual bool IsKeyImageSlice(const CSlice* slice) const {
    (void)slice;
    return false;
  }
  // The envelope's shared listener is attached (true) or detached.
  virtual void SetEnvelopeListener(bool attached) { (void)attached; }
  // The series' layout data: whether it is set, its kind, the window's section name and the
  // writing of the window into a section.
  virtual bool HasLayoutData() const { return false; }
  virtual int GetLayoutKind() const { return 0; }
  virtual std::wstring GetWindowName() const { return {}; }
  virtual void WriteWindow(CBasicControlSection& section) { (void)section; }
  // The study's SUV measurement (null: none).
  virtual void SetSuvMeasurement(CSUVMeasurement* measurement) { (void)measurement; }
  // Applies an image setting to the series and its images; false when it refuses it.
  virtual bool ApplyImageSetting(int value) {
    (void)value;
    return true;
  }
};

// A non-image object series (structured reports, documents); made by the series-kinds module.
class IEnvelopeObjectSeries {
 public:
  virtual ~IEnvelopeObjectSeries() = default;
  virtual bool ReadFromStudyFile(CControlFileModel& file, CStudyEnvelope& envelope,
                                 int seriesIndex, const std::wstring& studyText) = 0;
  virtual int GetKind() const = 0;
  virtual int GetSeriesIndex() const = 0;
  virtual void StartLoadAll(int argument) = 0;
  virtual bool IsReadyFor(int argument) const = 0;
  // Reloads image i when it exists, with the add flag.
  virtual void ReloadImage(int index, bool addFlag) = 0;
  virtual void Reload() = 0;
};

// The identity of a presentation state or key-image note: creation date, owner, title and the
// study text; valid only with all of them.
struct SObjectIdentity {
  double creationDate = 0;
  std::wstring owner, title, studyText;
  bool valid = false;
  bool operator==(const SObjectIdentity& other) const {
    return creationDate == other.creationDate && owner == other.owner && title == other.title &&
           studyText == other.studyText;
  }
};

// A part of the study stored on the server beside the images.
// Saves a derived part's DICOM objects to the server (the presentation model installs it):
// the objects of an "hx" or "nio" save with the owner's study; refills the data map.
class CStudyPart;
class IStudyPartObjectSender {
 public:
  virtual ~IStudyPartObjectSender() = default;
  virtual bool SendStudyPartObjects(CStudyPart& part) = 0;
};
void SetStudyPartObjectSender(IStudyPartObjectSender* sender);

class CStudyPart {
 public:
  // A part is in the process-wide set of live parts from its construction to its destruction.
  // A new part is modified, neither stored nor loaded, owned by the user (full name) and
  // created now.
  CStudyPart();
  CStudyPart(const CStudyPart& other);
  CStudyPart& operator=(const CStudyPart& other);
  // Leaves the live set, then waits for the part's lock (without limit; traced after 60 s).
  virtual ~CStudyPart();

  static bool IsLive(const CStudyPart* part);
  // The live check and taking the part's lock in one step; false (and no lock) for a part
  // that is not live. The holder calls Unlock.
  static bool LockIfLive(CStudyPart* part);
  void Unlock() { m_lock.unlock(); }

  // 0 print page, 3 key-image page; others by their owners.
  virtual int GetKind() const = 0;
  virtual std::wstring GetName() const = 0;
  virtual bool IsActive() const { return false; }
  virtual bool IsExcluded() const { return false; }
  virtual void LoadFromServer() {}
  // The key that orders the part first, false when it yields none.
  virtual bool GetOrderingKey(std::wstring& key) const {
    (void)key;
    return false;
  }
  // The stable order of parts.
  virtual bool Precedes(const CStudyPart& other) const {
    (void)other;
    return false;
  }

  // The server's object id, the owner's name, the description and the storage kind (0 "ini",
  // 1 a DICOM object in the server database, 2 "hx", 3 "nio"); changing the storage kind
  // clears the object id.
  const std::wstring& GetObjectId() const { return m_objectId; }
  void SetObjectId(const std::wstring& id) { m_objectId = id; }
  const std::wstring& GetOwnerName() const { return m_ownerName; }
  void SetOwnerName(const std::wstring& name) { m_ownerName = name; }
  const std::wstring& GetDescription() const { return m_description; }
  void SetDescription(const std::wstring& text) { m_description = text; }
  int GetStorageKind() const { return m_storageKind; }
  virtual void SetStorageKind(int kind) {
    if (kind != m_storageKind) m_objectId.clear();
    m_storageKind = kind;
  }
  // "ini" 0, "hx" 2, "nio" 3 (anything else 0), and back (other kinds empty).
  static int StorageKindFromName(const std::wstring& name);
  static std::wstring StorageKindName(int kind);

  // ---- identity and flags ----
  // The type sent as "type" ("GSPS", "RPPS", "PrintPage", ...).
  virtual std::wstring GetPartType() const { return {}; }
  // Extra request text appended to load requests.
  virtual std::wstring GetExtraParams() const { return {}; }
  // Stores the owner and takes its study id; the study instance UID is given apart.
  virtual void SetOwner(CStudyEnvelope* owner);
  CStudyEnvelope* GetOwner() const { return m_owner; }
  void SetStudyIdentity(const std::wstring& studyId, const std::wstring& studyUid) {
    m_studyId = studyId;
    m_studyUid = studyUid;
  }
  const std::wstring& GetStudyId() const { return m_studyId; }
  const std::wstring& GetStudyUid() const { return m_studyUid; }
  double GetCreationDate() const { return m_creationDate; }
  bool IsCreationDateValid() const { return m_creationDateValid; }
  void SetCreationDate(double date, bool valid) {
    m_creationDate = date;
    m_creationDateValid = valid;
  }
  bool IsNew() const { return m_objectId.empty() && !m_loaded; }
  bool IsLoaded() const { return m_loaded; }
  void SetLoaded(bool on) { m_loaded = on; }
  bool IsModified() const { return m_modified; }
  void SetModified() { m_modified = true; }
  void ClearModified() { m_modified = false; }
  bool GetStored() const { return m_stored; }
  void SetStored(bool on) { m_stored = on; }
  bool IsStoredOnServer() const { return m_stored && (m_storageKind == 3 || !m_objectId.empty()); }
  bool IsHidden() const { return m_hidden; }
  void SetHidden(bool on) { m_hidden = on; }
  bool GetStoredAfterLoad() const { return m_storedAfterLoad; }
  void SetStoredAfterLoad(bool on) { m_storedAfterLoad = on; }
  virtual bool CanSave() const { return m_owner != nullptr; }
  virtual bool CanDiscard() const { return m_owner != nullptr; }
  bool HasUnsavedChanges() const { return m_owner && m_modified && CanSave(); }
  bool IsDiscardable() const { return m_owner && !m_modified && !IsStoredOnServer() && CanDiscard(); }
  // Keys are kept in upper case; Contains compares the text in upper case.
  void AddKey(const std::wstring& key);
  std::size_t GetKeyCount() const { return m_keys.size(); }
  bool Contains(const std::wstring& text) const;
  virtual std::wstring GetPartLabel() const { return {}; }
  virtual void SetPartLabel(const std::wstring& label) { (void)label; }
  // The part's control-file content beyond section "Base" (derived parts).
  virtual bool SaveContent(CControlFileModel& file) {
    (void)file;
    return true;
  }

  // ---- what a reply lists ----
  // (SOP Class UID, SOP Instance UID), compared without case, to the encoded object.
  struct SUidKeyLess {
    bool operator()(const std::pair<std::wstring, std::wstring>& a,
                    const std::pair<std::wstring, std::wstring>& b) const;
  };
  using DicomDataMap = std::map<std::pair<std::wstring, std::wstring>, std::vector<std::uint8_t>, SUidKeyLess>;
  DicomDataMap& GetDicomData() { return m_dicomData; }
  // storage name -> object id -> (HTTP host, proxy target) -> paths.
  using StorageLocations =
      std::map<std::wstring, std::map<std::wstring, std::map<std::pair<std::wstring, std::wstring>,
                                                            std::set<std::wstring>>>>;
  const StorageLocations& GetStorageLocations() const { return m_storageLocations; }
  const std::map<std::wstring, std::wstring>& GetPathUids() const { return m_pathUids; }
  // Reads a reply's section (object id, hidden, type, owner, storage lists, creation date,
  // description) and takes the owner; answers the section's type.
  std::wstring ReadReplySection(CControlSectionModel& section, CStudyEnvelope* owner);

  // ---- the part's own control file ----
  // Section "Base": owner, creation date, hidden (only while not hidden), label.
  virtual bool LoadCfm(CControlFileModel& file);
  // Section "Base": StudyID, StudyUID, Owner, CreationDate, Info, Label.
  virtual bool Save(CControlFileModel& file);

  // ---- the "studypart" servlet ----
  // The query of a request: action, ncdStudy, objectid, on (hide only), type, uidStudy.
  std::wstring RequestQuery(const wchar_t* action, const wchar_t* on = nullptr) const;
  // The part's control file into the loader: kind 0 by the load request, other kinds by a
  // forced load of a part made with CreateForCfm, written into the loader. False for an empty
  // object id.
  virtual bool CreateCfmFromServer(CControlFileModel& loader);
  // True at once without an object id; clears the id and the stored flag.
  virtual bool DeleteOnServer();
  // True at once without an object id.
  virtual bool HideOnServer(bool hide);
  // The save of one part; layout modes other than 0 refuse. Kinds 0 and 1 post the control
  // file and take the reply as the new object id; kinds 2 and 3 send the DICOM objects.
  virtual bool SaveFromServer(int layoutMode);
  // The body of the last control-file save (for a retry of the same bytes).
  const std::string& GetLastSaveBody() const { return m_lastSaveBody; }

  // ---- loading and saving (the derived parts' hooks first) ----
  // A new part of the same class copied from this one; none refuses saves.
  virtual std::unique_ptr<CStudyPart> ClonePart() const { return nullptr; }
  // Told by the load thread when the notify flag was set.
  virtual void OnLoaded() {}
  // Told by the save thread after a saved copy; true when the owner took the copy over.
  virtual bool NotifyOwner() { return false; }
  virtual bool CanUseCache() const { return true; }
  virtual bool LoadItems(bool fromServer) {
    (void)fromServer;
    return true;
  }
  virtual bool LoadFromStorageLocation() { return false; }
  // An empty DICOM object the part reads its content from; none here.
  virtual std::unique_ptr<CDicomFile> CreateDicomObject();
  // Reads content from an imported object; false when it does not take it.
  virtual bool Load(const std::wstring& objectId, CDicomFile& object, bool append) {
    (void)objectId;
    (void)object;
    (void)append;
    return true;
  }
  // A new part of the same class for the same owner and object id, to load a DICOM part
  // before writing it as a control file; none here.
  virtual std::unique_ptr<CStudyPart> CreateForCfm() const { return nullptr; }
  // A process-wide lock held during a forced load.
  virtual std::recursive_timed_mutex& GetLoadLock();
  // The folder of the study's local file (transport kind 0 loads the part's file there).
  virtual std::wstring GetLocalStudyFolder() const { return {}; }
  // The imported objects the part keeps.
  std::vector<std::unique_ptr<CDicomFile>>& GetDicomObjects() { return m_dicomObjects; }

  // Takes the lock (60000 ms); true without an object id, from storage or when loaded, else
  // the forced load.
  bool EnsureLoaded();
  // Starts "LoadFromServerThread" (EnsureLoaded, then OnLoaded with the notify flag) and waits
  // at most 10 s for its start; false while a load or save runs, for a part not live or
  // already loaded, or when the thread does not start.
  bool AsyncLoad(bool notify);
  // Saves a copy of the part with the storage kind, on "SaveToServerThread" or inline. The
  // part's saved state changes only when the save succeeds; a failed background save leaves
  // it modified (the failure shown once).
  bool SaveToServer(const SLayoutContextScope& scope, int storageKind, bool synchronous);
  bool LoadFromStorage();
  bool LoadFromCache();
  bool LoadFromFile(const std::wstring& path);
  bool ForceLoadFromServer();
  // Whether the part is also sent as DICOM objects, and whether it is saved as a control file.
  virtual bool SaveAsNio() const { return false; }
  virtual bool SaveAsIni() const { return true; }
  // The save of a presentation state that the commands and integrations call: the control
  // file (synchronously, unless only DICOM objects are asked or ZOR_NIO_ONLY is above 0),
  // then the DICOM objects when the state asks for them or asNio is set. The error text and
  // the object id are filled.
  static bool SavePresentationState(CStudyPart& state, const SLayoutContextScope& scope,
                                    std::wstring& errorText, std::wstring& objectId, bool asNio);
  // The local time as year (two digits), month, day, hour, minute, second and the last digit
  // of a process-wide counter ("%s%02d%02d%02d%02d%02d%s").
  static std::wstring GenerateUniqueName();
  // Stops the save threads (300000 ms); the application calls it at exit.
  static bool StopStudyPartThreads();
  // Whether the save thread of the last background save is done and succeeded.
  bool WaitForSave(unsigned int milliseconds);

 protected:
  std::recursive_timed_mutex& PartLock() { return m_lock; }

 private:
  // The "nio" route: the storage locations' objects through the pipe loader.
  bool LoadNioObjects(class CReportError& report);
  // Runs the request; the reply's bytes, or false after a report with the context and text.
  bool RunRequest(const std::wstring& query, const std::string* body, std::vector<std::uint8_t>& reply,
                  const wchar_t* context, const wchar_t* failure);

  std::wstring m_objectId;
  std::wstring m_ownerName;
  std::wstring m_description;
  int m_storageKind = 0;
  CStudyEnvelope* m_owner = nullptr;
  std::wstring m_studyId;
  std::wstring m_studyUid;
  double m_creationDate = 0;
  bool m_creationDateValid = true;
  bool m_stored = false;
  bool m_loaded = false;
  bool m_modified = true;
  bool m_hidden = false;
  bool m_storedAfterLoad = true;
  std::set<std::wstring> m_keys;
  DicomDataMap m_dicomData;
  StorageLocations m_storageLocations;
  std::map<std::wstring, std::wstring> m_pathUids;
  std::string m_lastSaveBody;
  std::vector<std::unique_ptr<CDicomFile>> m_dicomObjects;
  std::atomic<bool> m_notifyAfterLoad{false};
  std::atomic<int> m_saveState{0};  // 0 none, 1 running, 2 done, 3 failed
  std::recursive_timed_mutex m_lock;
};

class CPresentationState : public CStudyPart {
 public:
  int GetKind() const override { return 1; }
  // "QA", "PSD", "KIN", ...
  virtual std::wstring GetKindText() const = 0;
  // "GSPS" or "RPPS".
  virtual std::wstring GetType() const = 0;
  std::wstring GetPartType() const override { return GetType(); }
  virtual SObjectIdentity GetIdentity() const = 0;
  virtual void SetQaIndex(int index) = 0;
  // The creation time in days.
  virtual double GetTimeStamp() const = 0;
  virtual int GetTimeKind() const { return 0; }
  virtual bool IsReadyToApply() const = 0;
  virtual void MarkAppliedAtStart() = 0;
  // The state's own answer to being applied at start.
  virtual bool ApplyAtStart() = 0;
  // Told that the layout it belongs to is applied.
  virtual void SetApplied() {}
  virtual void ApplyDisplayRelation(bool qa) { (void)qa; }
  // The two readiness tests of a state shown after the study came online.
  virtual bool IsReadyForDisplay() const { return IsReadyToApply(); }
};

// A print page of the study; kind 3 is the key-image page.
class CPrintPage : public CStudyPart {
 public:
  virtual void SetKind(int kind) = 0;
  virtual void SetDisplayText(const std::wstring& text) = 0;
  virtual void AddImage(CSlice* image) = 0;
  virtual void SetActive(bool active) = 0;
};

class CUserBookmark : public CStudyPart {
 public:
  int GetKind() const override { return 2; }
};

class CConferenceDisplayProtocol : public CUserBookmark {};

class CKeyImage {
 public:
  virtual ~CKeyImage() = default;
};

class CKeyImageManager {
 public:
  virtual ~CKeyImageManager() = default;
  virtual void FillKeyImageObjectToMap(std::vector<std::unique_ptr<CKeyImage>>& keyImages) = 0;
  virtual void NewImageLoaded(CSlice* slice, const std::wstring& imageId) = 0;
  virtual void RegisterSlice(CSlice* slice) = 0;
  virtual void SetDefaultGroupName(const std::wstring& name) = 0;
  virtual void RebuildGroups() = 0;
  virtual void Refresh() {}
  virtual void Stop() {}
};

// The makers of what the envelope holds. The series-kinds and key-image modules install one.
class IStudyEnvelopeFactory {
 public:
  virtual ~IStudyEnvelopeFactory() = default;
  virtual std::unique_ptr<CSequence> CreateImageSeries(CStudyEnvelope& envelope,
                                                       const SServerZavazuInfo& loadControl,
                                                       int argument) = 0;
  // Null for a kind without a series class yet (the series is skipped).
  virtual std::unique_ptr<IEnvelopeObjectSeries> CreateObjectSeries(
      CStudyEnvelope& envelope, int kind, const SServerZavazuInfo& loadControl) = 0;
  virtual std::unique_ptr<CPresentationState> CreatePresentationState(
      CStudyEnvelope& envelope, CBasicControlSection& section) = 0;
  virtual std::unique_ptr<CUserBookmark> CreateBookmark(CStudyEnvelope& envelope,
                                                        CBasicControlSection& section) = 0;
  virtual std::unique_ptr<CConferenceDisplayProtocol> CreateConferenceProtocol(
      CStudyEnvelope& envelope, CBasicControlSection& section) = 0;
  virtual std::unique_ptr<CKeyImage> CreateKeyImage(CStudyEnvelope& envelope,
                                                    CBasicControlSection& section) = 0;
  virtual std::shared_ptr<CKeyImageManager> CreateKeyImageManager(CStudyEnvelope& envelope) = 0;
  // A print page made for the envelope with a name; null while there is no print-page class.
  virtual std::unique_ptr<CPrintPage> CreatePrintPage(CStudyEnvelope& envelope,
                                                      const std::wstring& name) {
    (void)envelope;
    (void)name;
    return nullptr;
  }
};

// The prior-studies manager as the envelope sees it.
class IPriorsManager {
 public:
  virtual ~IPriorsManager() = default;
  virtual void AddRepository(const std::wstring& repositoryId, const std::wstring& status) = 0;
  virtual void AddServer(const SServerZavazuInfo& server) = 0;
  // Asks the server for the study's online status; sets it with SetArchiveState.
  virtual void UpdateArchiveStatus(CStudyEnvelope& envelope) = 0;
  virtual void OnWaitingForOnline(CStudyEnvelope& envelope, bool waiting) = 0;
};

// The application shell as the envelope sees it.
class IEnvelopeApplication {
 public:
  virtual ~IEnvelopeApplication() = default;
  // Message 1827 to the main frame.
  virtual void PostPresentationState(CStudyEnvelope& envelope, CPresentationState* state) = 0;
  // Message 1843 with two arguments.
  virtual void PostMainFrameCommand(int command, int first, int second) = 0;
  // Message 1844 for the study.
  virtual void StudyUnavailable(CStudyEnvelope& envelope) = 0;
  virtual int GetCurrentImageSetting() = 0;
  virtual void AnnounceKeyImagePage(CStudyEnvelope& envelope, CStudyPart* page) = 0;
  // A value of the system configuration ("LOCAL_OFFLINE" ...), or the default.
  virtual std::wstring GetSystemSetting(const std::wstring& section, const std::wstring& key,
                                        const std::wstring& fallback) = 0;
};

// Installs a face (null removes it); returns the previous one.
IStudyEnvelopeFactory* SetStudyEnvelopeFactory(IStudyEnvelopeFactory* factory);
IStudyEnvelopeFactory* GetStudyEnvelopeFactory();
IPriorsManager* SetPriorsManager(IPriorsManager* manager);
IPriorsManager* GetPriorsManager();
IEnvelopeApplication* SetEnvelopeApplication(IEnvelopeApplication* application);
IEnvelopeApplication* GetEnvelopeApplication();


// The series operations of a CSequence, or null when it has none.
IEnvelopeSeries* AsEnvelopeSeries(CSequence* series);
const IEnvelopeSeries* AsEnvelopeSeries(const CSequence* series);

class CStudyLayoutData;

// What the layout module does with a study's layout data.
class IStudyLayoutServices {
 public:
  virtual ~IStudyLayoutServices() = default;
  // Reads the layout from a control file; true on success.
  virtual bool Load(CStudyLayoutData& layout, CControlFileModel& file) = 0;
  // Updates a layout in force from a control file.
  virtual void Update(CStudyLayoutData& layout, CControlFileModel& file) = 0;
  virtual void ResetToDefaults(CStudyLayoutData& layout) = 0;
  // Destroys the derived entries and marks the layout changed.
  virtual void ClearDerived(CStudyLayoutData& layout) = 0;
  virtual void Finalise(CStudyLayoutData& layout) = 0;
  // The final layout request from a request text, the study key and the index.
  virtual std::wstring FormatRequest(CStudyLayoutData& layout, const std::wstring& request,
                                     const std::wstring& studyKey, int index) = 0;
  // Applies a layout to the envelope's series (the built-in defaults after a failed load).
  virtual void ApplySeriesLayout(CStudyEnvelope& envelope, CStudyLayoutData& layout) = 0;
  virtual void PrepareLayoutRefresh(CStudyEnvelope& envelope) = 0;
  // The series-match query of a study with the "GetRecommended" action for resource kind 8:
  // the names of the resources listed.
  virtual std::vector<std::wstring> GetRecommended(CStudyEnvelope& envelope) = 0;
};

IStudyLayoutServices* SetStudyLayoutServices(IStudyLayoutServices* services);
IStudyLayoutServices* GetStudyLayoutServices();
