// What the study envelope asks of the modules that sit above the data model: the series it
// holds, its presentation states, bookmarks and study parts, the key-image manager, the
// prior-studies manager and the application. Each face is implemented by its owner and
// installed at start-up; without one, the envelope skips what it would have made or told.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/cache/server_info.h"
#include "viewer/model/permissions.h"

class CBasicControlSection;
class CControlFileModel;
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
class CStudyPart {
 public:
  // A part is in the process-wide set of live parts from its construction to its destruction.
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
  void SetStorageKind(int kind) {
    if (kind != m_storageKind) m_objectId.clear();
    m_storageKind = kind;
  }

 private:
  std::wstring m_objectId;
  std::wstring m_ownerName;
  std::wstring m_description;
  int m_storageKind = 0;
  std::recursive_timed_mutex m_lock;
};

class CPresentationState : public CStudyPart {
 public:
  int GetKind() const override { return 1; }
  // "QA", "PSD", "KIN", ...
  virtual std::wstring GetKindText() const = 0;
  // "GSPS" or "RPPS".
  virtual std::wstring GetType() const = 0;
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
