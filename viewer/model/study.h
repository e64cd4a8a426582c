// One study as the viewer holds it: its patient, study, reading, privacy-watch and RIS
// records read from the sections of its study description file, its server zavazu descriptor,
// archive state and workstation applications. Every other module reaches a study through
// CStudyModel; CStudy is its implementation, made by the data factory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "viewer/cache/server_info.h"
#include "viewer/foundation/sync.h"
#include "viewer/model/anchor_3d.h"
#include "viewer/model/application_face.h"
#include "viewer/model/study_records.h"

class CConfigFileLoader;
class CControlSection;
class CControlSectionModel;

// An advanced-workstation application offered for the study.
struct SWorkstationApp {
  std::wstring name;
  std::wstring label;
  int level = 0;
  std::wstring tooltip;
  std::wstring seriesModalities;
  std::wstring examModalities;
};

class CStudyModel {
 public:
  // A cursor over the study's anchors for a drop-down menu.
  class IAnchorsList {
   public:
    virtual C3dAnchor* First() = 0;
    virtual C3dAnchor* Next() = 0;
    virtual bool IsCursorOnCurrent() = 0;
    virtual C3dAnchor* SelectNext() = 0;
    virtual C3dAnchor* SelectPrevious() = 0;
    virtual C3dAnchor* SelectAt(int index) = 0;
    virtual bool IsCurrentAt(int index) = 0;

   protected:
    ~IAnchorsList() = default;
  };

  virtual ~CStudyModel() = default;

  virtual bool InitFromLoader(std::unique_ptr<CConfigFileLoader> loader) = 0;
  virtual bool LoadFromFile(const std::wstring& path, bool exitOnError) = 0;
  virtual bool IsLoaded() const = 0;
  virtual CControlSection* GetInfoSection() = 0;
  virtual void SetStudyFileLoader(std::unique_ptr<CConfigFileLoader> loader) = 0;
  virtual const SServerZavazuInfo& GetServerZavazuInfo() const = 0;
  virtual CPatientInfo* GetPatientInfo() = 0;
  virtual CStudyInfo* GetStudyInfo() = 0;
  virtual CHipaaWatchInfo* GetHipaaWatchInfo() = 0;
  virtual CReadingInfo* GetReadingInfo() = 0;
  virtual CConfigFileLoader* GetStudyFileLoader() = 0;
  virtual CConfigFileLoader* GetStudyFileCopy() = 0;
  virtual int GetModalityKind() const = 0;
  virtual void SetModalityKind(int kind) = 0;
  virtual bool IsMammography() = 0;
  virtual const std::wstring& GetExtraText() const = 0;
  virtual const RISInfo* GetRisInfo() const = 0;
  virtual CControlSectionModel* GetTimeFormatsSection() = 0;
  virtual CModalityFilterModel* GetModalityFilterModel() = 0;
  virtual void CopyPatientSizeAndWeight(CControlSectionModel& section) = 0;
  virtual const std::wstring& GetInstitutionName() const = 0;
  virtual void SetInstitutionName(const wchar_t* name) = 0;
  virtual bool IsMarked() const = 0;
  virtual void SetMarked(bool marked) = 0;
  virtual bool IsReadingEnabled() const = 0;
  virtual void SetReadingEnabled(bool enabled) = 0;
  virtual std::wstring ResolveStudyFilePath(const std::wstring& path) = 0;
  virtual std::wstring GetStudyName() const = 0;
  virtual std::wstring GetStudyIdNumber() const = 0;
  virtual std::uint32_t GetAnchorColour() const = 0;
  virtual int GetAnchorColourIndex() const = 0;
  virtual void SetAnchorColourIndex(int n) = 0;
  virtual int AddAnchor(const C3dAnchor& anchor) = 0;
  virtual int CreateAnchorAt(const S3dPoint& location, std::uint32_t colour,
                             const C3dAnchor* templ) = 0;
  virtual C3dAnchor* RemoveAnchor(int id) = 0;
  virtual int GetAnchorCount() const = 0;
  virtual C3dAnchor* FindAnchor(int id) = 0;
  virtual int GetCurrentAnchorId() const = 0;
  virtual void SetCurrentAnchorId(int id) = 0;
  virtual C3dAnchor* GetAnchorAt(int index) = 0;
  virtual int IndexOfAnchor(int id) const = 0;
  virtual IAnchorsList* GetAnchorsList() = 0;
  virtual int GetAnchorDistanceTexts(std::vector<std::wstring>& texts, std::vector<int>& ids) = 0;
  virtual double GetAnchorDistance(int idA, int idB) = 0;
  virtual S3dAnchorLink* AddAnchorLink(const S3dAnchorLink& link) = 0;
  virtual S3dAnchorLink* AddAnchorLink(int from, int to, int x, int y) = 0;
  virtual int GetAnchorLinkCount() const = 0;
  virtual S3dAnchorLink* GetAnchorLinkAt(int index) = 0;
  virtual bool HasAnchorLink(int a, int b) const = 0;
  virtual void RemoveAnchorLinks(int a, int b) = 0;
  virtual S3dAnchorLink* SelectAnchorLink(int a, int b) = 0;
  virtual S3dAnchorLink* GetCurrentAnchorLink() = 0;
  virtual void ClearAnchors() = 0;
  virtual int GetApplicationCount() const = 0;
  virtual const SWorkstationApp* GetApplicationAt(int index) const = 0;
  virtual bool IsRemoteRepository() const = 0;
  virtual std::wstring GetRepositoryName() const = 0;
  virtual int GetArchiveState() = 0;
  virtual void SetArchiveState(int state) = 0;
  virtual bool IsOnlineRequested() = 0;
  virtual void SetOnlineRequested(bool requested) = 0;
  virtual bool IsColdAndNotRequested() = 0;
  virtual bool IsMrUsOrMammography() const = 0;
  virtual bool IsApplicationApplicable(const std::wstring& name,
                                       const std::wstring& modalities) const = 0;
};

class CStudy : public CStudyModel {
 public:
  class CAnchorsForDropMenu : public IAnchorsList {
   public:
    explicit CAnchorsForDropMenu(CStudy* study) : m_study(study) {}
    C3dAnchor* First() override;
    C3dAnchor* Next() override;
    bool IsCursorOnCurrent() override;
    C3dAnchor* SelectNext() override;
    C3dAnchor* SelectPrevious() override;
    C3dAnchor* SelectAt(int index) override;
    bool IsCurrentAt(int index) override;

   private:
    C3dAnchor* Current(int index);
    CStudy* m_study;
    int m_cursor = -1;
  };

  explicit CStudy(const SServerZavazuInfo& zavazu);
  ~CStudy() override;
  CStudy(const CStudy&) = delete;
  CStudy& operator=(const CStudy&) = delete;

  // Adopts a loaded study file and applies it; true.
  bool InitFromLoader(std::unique_ptr<CConfigFileLoader> loader) override;
  // Loads and applies the file; a failure is shown (or queued while QuietLoadCount is set)
  // and, with exitOnError, ends the application.
  bool LoadFromFile(const std::wstring& path, bool exitOnError) override;
  // Loads without applying: the VoVidu cache copy first, then the path.
  bool LoadStudyFile(const std::wstring& path);
  bool IsLoaded() const override { return m_loaded; }
  CControlSection* GetInfoSection() override { return m_info.get(); }
  void SetStudyFileLoader(std::unique_ptr<CConfigFileLoader> loader) override;
  const SServerZavazuInfo& GetServerZavazuInfo() const override { return m_zavazu; }
  CPatientInfo* GetPatientInfo() override { return &m_patient; }
  CStudyInfo* GetStudyInfo() override { return &m_studyInfo; }
  CHipaaWatchInfo* GetHipaaWatchInfo() override { return &m_hipaa; }
  CReadingInfo* GetReadingInfo() override { return &m_reading; }
  CConfigFileLoader* GetStudyFileLoader() override { return m_loader.get(); }
  CConfigFileLoader* GetStudyFileCopy() override { return m_copy.get(); }
  int GetModalityKind() const override { return m_modalityKind; }
  void SetModalityKind(int kind) override { m_modalityKind = kind; }
  bool IsMammography() override;
  const std::wstring& GetExtraText() const override { return m_extraText; }
  const RISInfo* GetRisInfo() const override { return &m_ris; }
  CControlSectionModel* GetTimeFormatsSection() override;
  CModalityFilterModel* GetModalityFilterModel() override { return &m_studyInfo; }
  void CopyPatientSizeAndWeight(CControlSectionModel& section) override;
  const std::wstring& GetInstitutionName() const override { return m_institution; }
  void SetInstitutionName(const wchar_t* name) override { m_institution = name ? name : L""; }
  bool IsMarked() const override { return m_marked; }
  void SetMarked(bool marked) override { m_marked = marked; }
  bool IsReadingEnabled() const override { return m_readingEnabled; }
  void SetReadingEnabled(bool enabled) override { m_readingEnabled = enabled; }
  std::wstring ResolveStudyFilePath(const std::wstring& path) override;
  std::wstring GetStudyName() const override { return m_studyInfo.GetStudyName(); }
  std::wstring GetStudyIdNumber() const override { return m_studyInfo.GetStudyIdNumber(); }
  std::uint32_t GetAnchorColour() const override;
  int GetAnchorColourIndex() const override { return m_anchorColourIndex % 18; }
  void SetAnchorColourIndex(int n) override { m_anchorColourIndex = n; }
  // Appends a copy; the colour index becomes the new anchor count.
  int AddAnchor(const C3dAnchor& anchor) override;
  // The next id (the last one's + 1), labelled with id + 1.
  int CreateAnchorAt(const S3dPoint& location, std::uint32_t colour,
                     const C3dAnchor* templ) override;
  // The first remaining anchor, or null.
  C3dAnchor* RemoveAnchor(int id) override;
  int GetAnchorCount() const override { return static_cast<int>(m_anchors.size()); }
  C3dAnchor* FindAnchor(int id) override;
  int GetCurrentAnchorId() const override { return m_currentAnchorId; }
  void SetCurrentAnchorId(int id) override { m_currentAnchorId = id; }
  C3dAnchor* GetAnchorAt(int index) override { return &m_anchors[static_cast<std::size_t>(index)]; }
  int IndexOfAnchor(int id) const override;
  IAnchorsList* GetAnchorsList() override { return &m_anchorMenu; }
  // "A - B: %.1f cm" beyond 100 mm, else "A - B: %.1f mm", from the current anchor to each
  // other one; the anchor count.
  int GetAnchorDistanceTexts(std::vector<std::wstring>& texts, std::vector<int>& ids) override;
  double GetAnchorDistance(int idA, int idB) override;
  S3dAnchorLink* AddAnchorLink(const S3dAnchorLink& link) override;
  S3dAnchorLink* AddAnchorLink(int from, int to, int x, int y) override;
  int GetAnchorLinkCount() const override { return static_cast<int>(m_links.size()); }
  S3dAnchorLink* GetAnchorLinkAt(int index) override;
  bool HasAnchorLink(int a, int b) const override;
  void RemoveAnchorLinks(int a, int b) override;
  S3dAnchorLink* SelectAnchorLink(int a, int b) override;
  S3dAnchorLink* GetCurrentAnchorLink() override { return &m_currentLink; }
  void ClearAnchors() override;
  int GetApplicationCount() const override { return static_cast<int>(m_apps.size()); }
  const SWorkstationApp* GetApplicationAt(int index) const override;
  bool IsRemoteRepository() const override { return m_studyInfo.GetBool(L"REMOTE_REPOSITORY"); }
  // The study name before a "*" that is not its first character; else "Local".
  std::wstring GetRepositoryName() const override;
  int GetArchiveState() override;
  void SetArchiveState(int state) override;
  bool IsOnlineRequested() override;
  void SetOnlineRequested(bool requested) override;
  bool IsColdAndNotRequested() override;
  bool IsMrUsOrMammography() const override;
  bool IsApplicationApplicable(const std::wstring& name,
                               const std::wstring& modalities) const override;

  // Stores the value only while the opened flag is still false.
  void MarkOpened(bool value) {
    if (!m_opened) m_opened = value;
  }
  bool IsOpened() const { return m_opened; }
  bool IsCheckoutHandled() const { return m_checkoutHandled; }

  // True when a checkout user is given or the message was dealt with already.
  bool ShowCheckoutMessage(CReadingInfo& reading, bool prompt);
  // Fills the record; empty when no checkout user is given.
  void BuildCheckoutMessage(CReadingInfo& reading, bool prompt, SStackMessage& record);

 private:
  void Reset();
  void ApplyStudyFile();
  void ReadModalityKind();
  void ReadApplications();
  void CheckReadingState();

  SServerZavazuInfo m_zavazu;
  std::unique_ptr<CControlSection> m_info;
  std::unique_ptr<CConfigFileLoader> m_loader;
  std::unique_ptr<CConfigFileLoader> m_copy;
  bool m_loaded = false;
  CPatientInfo m_patient;
  CStudyInfo m_studyInfo;
  CHipaaWatchInfo m_hipaa;
  CReadingInfo m_reading;
  int m_modalityKind = 0;
  std::wstring m_extraText;
  std::wstring m_institution;
  bool m_marked = false;
  bool m_readingEnabled = false;
  RISInfo m_ris;
  bool m_opened = false;
  bool m_delayedCheckout = false;
  bool m_checkoutHandled = false;
  int m_archiveState = 1;
  bool m_onlineRequested = false;
  CSync m_lockA;
  CSync m_lockB;
  int m_anchorColourIndex = 0;
  std::vector<C3dAnchor> m_anchors;
  int m_currentAnchorId = -1;
  std::vector<S3dAnchorLink> m_links;
  S3dAnchorLink m_currentLink;
  CAnchorsForDropMenu m_anchorMenu{this};
  std::vector<SWorkstationApp> m_apps;
};

// The deferred study messages: kept in arrival order for the application to show (or only
// trace while QuietLoadCount is set).
struct SQueuedStudyMessage {
  std::wstring text;
  bool exit = false;
};
// Appends when the text is not empty or the exit flag is set.
void QueueStudyMessage(const std::wstring& text, bool exit);
// Appends copies of every queued entry to the list; the number of entries queued. The queue
// keeps them.
int GetQueuedStudyMessages(std::vector<SQueuedStudyMessage>& list);
