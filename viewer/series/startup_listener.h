// The listener of one study's start-up reply ("viewerstartup"): the tagged files of the reply go
// to their handlers or into the resource cache, the study is opened from the study file once its
// essentials are complete, the waiting start-up is released through three manual-reset events,
// and image and overlay sections reach the open study while the reply streams in.
//
// The listener of the first study is the primary one: it alone keeps the shared start-up
// statistics, starts the background loads and tells the main frame at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/sync/waitable.h"
#include "platform/ui/types.h"
#include "viewer/series/request_listener.h"

class CControlSection;
class CBasicConfigFileLoader;
class CConfigFileLoader;
class CStudyEnvelope;

// What the application shell uses of a start-up listener.
class IStartupRequestListener {
 public:
  virtual ~IStartupRequestListener() = default;
  // The listener as the transport sees it (hand it to the zipped wrapper).
  virtual IFileCache::SAsyncRequestListener* AsRequestListener() = 0;
  virtual bool IsPrimary() const = 0;
  virtual void SetStudyArgument(const std::wstring& study) = 0;
  virtual void SetStudyKey(const std::wstring& key) = 0;
  virtual plat::Event& SessionReadyEvent() = 0;
  virtual plat::Event& EssentialsReadyEvent() = 0;
  virtual plat::Event& ReplyFinishedEvent() = 0;
  // Valid after the essentials-ready event; null: the study could not be opened.
  virtual CStudyEnvelope* GetStudy() const = 0;
};

// A copy of the study file a start-up reply filed in the control-file cache for the study
// (the load control and name its listener opened the study with); null when none is filed.
std::unique_ptr<CConfigFileLoader> FindFiledStudyFile(const SServerZavazuInfo& loadCtrl,
                                                      const std::wstring& studyName);

// The study key of a study argument: everything from "&series=" and from "&image=" cut off.
std::wstring StudyKeyOfArgument(const std::wstring& study);

// Section states of the study file.
enum EStartupSectionState : int {
  SECTION_STUDY_DATA = 0,
  SECTION_GENERAL = 1,
  SECTION_SERIES = 2,
  SECTION_IMAGE = 3,
  SECTION_OVERLAY = 4,
  SECTION_MAPPING = 5,
  SECTION_OTHER = 6,
};

// Kinds of tagged file.
enum EStartupFileKind : int {
  FILE_STUDY = 0,
  FILE_LAYOUT = 1,
  FILE_SESSION = 2,
  FILE_RESPONSE = 3,
  FILE_SYSCONFIG = 4,
  FILE_HANGING_PROTOCOLS = 5,
  FILE_STEP_PROTOCOL = 6,
  FILE_GLW = 7,
  FILE_USER_PREFERENCES = 8,
  FILE_MAPPING = 9,
  FILE_MODALITY_FILTER = 10,
  FILE_RESOURCE = 11,
  FILE_SHP = 12,
  FILE_MODEL_NAMES = 13,
  FILE_COLOR_TABLE_LIST = 14,
};

class CStartupRequestListener : public CResourceRequestListener, public IStartupRequestListener {
 public:
  enum EReplyEvent { EVENT_SESSION_READY, EVENT_ESSENTIALS_READY, EVENT_REPLY_FINISHED };

  CStartupRequestListener(bool primary, bool passThrough);
  ~CStartupRequestListener() override;

  // The transport's calls.
  bool OnData(int count) override;
  void OnComplete() override;
  void OnError(const std::wstring& text) override;

  void OnLine(const std::wstring* line) override;
  // The tag table; true when the line was a tag that acted.
  virtual bool OnStudyFile(const std::wstring& line);
  void StoreResource(const wchar_t* name) override;

  // Closing tags of the configuration files.
  virtual void OnStudyLayoutEnd();
  virtual void OnGlwEnd();
  virtual void OnDefaultDoneButtonEnd();
  virtual void OnHangingProtocolsEnd();
  virtual void OnStepProtocolEnd();
  virtual void OnStepProtocol();
  virtual void OnStudyFileEnd() {}
  virtual void OnSessionInfo();
  virtual bool LoadSectionText(CBasicConfigFileLoader& loader);
  virtual void ApplySessionInfo(CBasicConfigFileLoader& loader);
  virtual void LoadSessionInfo(CBasicConfigFileLoader& loader);
  virtual void FinishSessionInfo();
  virtual void OnUserPreferencesEnd();
  virtual void OnSysConfig();
  virtual void OnColorTablesListEnd();
  virtual void OnColorTablesEnd();
  virtual void OnModalityFilterEnd();
  virtual void OnResponseInfo();
  virtual void OnModelNamesEnd();
  // Study file sections.
  virtual void OnSectionHeader(const std::wstring& line);
  virtual void OnStudyEssentialsReady();
  virtual void OnDataReady();
  virtual void OnImageSectionReady();
  virtual void OnOverlaySection();
  virtual void OnOverlaysReady();

  // IStartupRequestListener
  IFileCache::SAsyncRequestListener* AsRequestListener() override { return this; }
  bool IsPrimary() const override { return m_primary; }
  void SetStudyArgument(const std::wstring& study) override { m_studyArgument = study; }
  void SetStudyKey(const std::wstring& key) override { m_studyKey = key; }
  plat::Event& SessionReadyEvent() override { return m_sessionReady; }
  plat::Event& EssentialsReadyEvent() override { return m_essentialsReady; }
  plat::Event& ReplyFinishedEvent() override { return m_replyFinished; }
  CStudyEnvelope* GetStudy() const override { return m_study.load(); }

  const std::wstring& GetStudyKey() const { return m_studyKey; }
  bool IsPassThrough() const { return m_passThrough; }
  int GetSectionState() const { return m_sectionState; }
  unsigned GetImageSectionCount() const { return m_imageSectionCount; }
  std::uint64_t GetBytesReceived() const { return m_bytes; }

  // The section state of a section name while the file kind is the one given.
  static int ClassifySection(const std::wstring& name, int fileKind);
  // "SERIES#" and a decimal number (1-based in the text, 0-based out).
  static bool ParseSeriesOwnerKey(const std::wstring& name, int& series);

  // The process-wide start-up statistics the primary listener writes (tests reset them).
  static void ResetStatisticsForTest();
  // The process-wide flag that a study had a non-zero "QPACS Study Status".
  static bool IsQpacsStatusSet();

 protected:
  // Sets one of the three events (the record of which event and when is the subclass's).
  virtual void SignalEvent(EReplyEvent event);
  // A performance-log event in the category "Thread"; kind 3 carries the value.
  virtual void LogPerf(int kind, const std::wstring& name, long value = 0);
  // A text event of the category "Thread" (kept by the logger only while detailed logging is on).
  virtual void LogPerfText(int kind, const std::wstring& name, const std::wstring& text);
  // A loading milestone.
  virtual void AddMilestone(int milestone);
  // Posts a window message; false when it could not be posted.
  virtual bool PostWindowMessage(plat::ui::Hwnd hwnd, unsigned int message, std::uintptr_t wParam,
                                 std::intptr_t lParam);

 private:
  void BeginTarget(std::wstring& buffer, bool empty, int kind, int type, bool profile,
                   const std::wstring& line);
  void DumpLine(const std::wstring& line);
  void PostImageArrived(plat::ui::Hwnd hwnd, const std::wstring& imageId);
  bool ReadPriorsSummary(CBasicConfigFileLoader& file, const SServerZavazuInfo& loadCtrl);
  void LogStatistics(const wchar_t* prefix, bool trace, std::uint32_t entry);

  bool m_primary;
  bool m_passThrough;
  std::wstring m_studyKey;

  std::wstring m_layoutText, m_hangingText, m_stepText, m_glwText, m_studyText, m_sessionText,
      m_sysconfigText, m_preferencesText, m_mappingText, m_doneButtonText, m_colorListText,
      m_colorTablesText, m_modalityFilterText, m_responseText, m_modelNamesText;

  std::shared_ptr<CControlSection> m_section;
  int m_sectionState = SECTION_OTHER;
  std::wstring m_sectionName;
  unsigned m_imageSectionCount = 0;
  std::set<std::pair<int, int>> m_receivedSections;
  std::atomic<CStudyEnvelope*> m_study{nullptr};
  bool m_essentialsDone = false;
  bool m_studyBegun = false;
  bool m_firstLineSeen = false;
  std::atomic<bool> m_dataReadyDone{false};

  plat::Event m_sessionReady{true, false};
  plat::Event m_essentialsReady{true, false};
  plat::Event m_replyFinished{true, false};

  std::uint32_t m_created = 0, m_firstData = 0, m_firstResource = 0, m_lastResource = 0,
                m_studyBegin = 0, m_lastSeries = 0, m_firstImage = 0, m_lastBlockEnd = 0;
  std::uint32_t m_processingMs = 0, m_blockedMs = 0;
  std::uint64_t m_bytes = 0, m_bytesAtFirstResource = 0, m_bytesAtStudy = 0;
};

// The shell's way to a listener: creates a start-up listener (primary, pass-through).
std::unique_ptr<IStartupRequestListener> CreateStartupRequestListener(bool primary, bool passThrough);

// The diagnostic dumps of the replies: on when the variable holds an integer above 0 (read once).
bool IsStartupDumpOn();
bool IsSrpDumpOn();
// The dump folder (created 0700) and a file name made of a text: every character that is not a
// letter, digit, "-", "_" or "." becomes "_".
std::wstring DumpFolder();
std::wstring ContainedFileName(const std::wstring& text);
// Appends one line and CR LF to the dump file (0600), masking session and password values.
void AppendDumpLine(const std::wstring& path, const std::wstring& line);
