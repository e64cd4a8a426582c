// The viewer's application-wide settings: the process-wide Config::CApplication, the
// namespace-level values of Config, the settings load from Zor2.ini, integrations.ini and
// Viewer.ini at start-up, and Config::Save at exit.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/foundation/sync.h"
#include "viewer/settings/settings_resources.h"

namespace Config {

// Where the control files are. Empty folders take the platform's: the per-user settings
// folder is plat::SettingsDir(), the program folder plat::ProgramDir(), the program-files
// folder the install prefix (the folder above the program's). The application shell sets
// the version text; tests point the folders elsewhere.
struct SSettingsLocation {
  std::wstring settingsFolder;
  std::wstring programFilesFolder;
  std::wstring programFolder;
  std::wstring versionText = L"Unknown";
};
SSettingsLocation& SettingsLocation();

// The per-user settings folder, ending with '\': created with its parents when missing; when
// that fails, the program-files folder followed by "Plurant.3\ZOR\".
std::wstring GetSettingsFolder();
// The program-files folder (the install prefix), ending with '\'.
std::wstring GetProgramFilesFolder();
// The folder of the program file, ending with '\'.
std::wstring GetProgramFolder();
// The program version as "%d.%d.%d.%d", or "Unknown".
std::wstring GetProgramVersionText();

// The command-line parser's parameter call, as the application shell's parser offers it.
class ICommandLineParser {
 public:
  virtual ~ICommandLineParser() = default;
  virtual void ParseParam(const wchar_t* param, bool isSwitch, bool isLast) = 0;
};

// How the viewer's HTTP transports treat certificates, passwords and replies ([TRANSPORT] of
// Zor2.ini: "AllowCertificateErrors", "AllowPasswordOverHttp", "MaxReplyMegabytes", "CAFile").
struct STransportSettings {
  bool allowCertificateErrors = false;  // off: certificates and host names are verified
  bool allowPasswordOverHttp = false;   // off: a request carrying a password needs HTTPS
  unsigned long long maxReplyBytes = 2ull << 30;
  std::wstring caFile;  // further trusted certificates (PEM); empty: the system's store
};

class CApplication {
 public:
  CApplication();
  virtual ~CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  // Hands the Viewer.ini switches for the server to the parser.
  void AppendViewerIniCommandLine(ICommandLineParser& parser, const std::wstring& serverName);

  // Default permissions, loaded on first use; a failed load is tried again on the next call.
  SPermission& GetDefaultPermissions();
  // The user done button when it is loaded and the default is not asked for, otherwise the
  // system default done button (loaded first).
  CDefaultDoneButton& GetDefaultDoneButton();
  // Makes sure the system default done button is loaded; its loaded flag.
  bool load_default_button();
  // Starts the load thread once.
  void StartLoadDefaultDoneButton();
  static int LoadDefaultDoneButtonThread(void* application);
  bool IsUseDefaultDoneButton() const { return m_bUseDefaultDoneButton; }
  void SetUseDefaultDoneButton(bool useDefault);
  void SetUserDoneButton(const std::wstring& flags);
  // Stores the system default done button on the server (private profile).
  bool SaveDefaultDoneButton();
  // The option load_quit was given and the viewer started minimised for a parent.
  bool IsLoadQuitForParent() const;

  // ---- settings (declaration order and initial values as the viewer keeps them)
  bool m_bFlag0 = true;
  int m_nCount0 = 16;
  bool m_bFlags1[4] = {false, false, false, false};
  int m_nValue0 = 1;
  bool m_bSingleSeriesMode = false;
  bool m_bFlag2 = false;
  int m_nInitialQuality = 4;
  bool m_bStartMinimizedForParent = false;
  std::wstring MammoMode;
  bool m_bNoWait = false;
  bool m_bStudyX = false;
  bool m_bFlag3 = false;
  bool m_bFlag4 = true;
  bool m_bLoadDialog = false;
  int m_nArchiveCheck = -1;
  bool m_bArgIsZavazuion = false;
  bool m_bArgIsMultipleZavazuion = false;
  bool m_bArgIsStudyInstanceUid = false;
  bool m_bArgIsMultipleStudyInstanceUid = false;
  std::wstring m_strActivatedBy;
  bool m_bFlag5 = false;
  bool Logging = false;
  std::wstring m_strPerformanceLogName;
  STransportSettings m_transport;
  int SampleInterval = 1000;
  int CleanupDays = 30;
  bool SysPerf = false;
  bool DebugString = false;
  int m_nViewerPluginPort = 0;
  std::wstring m_strPluginParameter;
  std::wstring m_strBrxOwner;
  std::wstring m_strSorrelOwner;
  bool m_bOutsideOwner = false;
  bool m_bShowNoImagesPopUp = true;
  std::wstring m_strOwnerId;
  std::wstring m_strStartupStage;
  bool BitmapProcess = true;
  bool m_bCompareOnRight = false;
  bool m_bUnfocused = false;
  bool m_bUnfocusedOnTop = false;
  bool m_bCurrentStudy = false;
  bool m_bRequestPriors = false;
  int m_nPatientsFolderPolicy = 1;
  std::vector<std::wstring> m_tagList;
  bool m_bReferringMode = false;
  bool m_bScanningMode = false;
  bool m_bBatchReading = false;
  bool m_bCdImport = false;
  bool m_bAutoFetchMode = false;
  bool m_bAutoFetchFlag1 = false;
  int m_nAutoFetch = -1;
  int m_nAutoFetchPriors = 0;
  bool m_bAutoFetchMultiSelection = true;
  bool m_bAutoFetchFlag2 = false;
  bool m_bNoEdit = false;
  bool m_bFlag6 = true;
  bool m_bPseudoStudy = false;
  bool m_bFlag7 = false;
  bool m_bSplitCardioMode = false;
  bool m_bCardioMode = false;
  bool m_bCompareMode = false;
  std::wstring m_strDateFormat;
  bool ISENABLED = true;
  bool VEXETTEDEBUG = true;
  bool SCROLL_SYNC = false;
  std::wstring WINDOWHEIGHT;
  std::wstring WINDOWWIDTH;
  std::wstring WINDOWWIDTHPERCENT;
  std::wstring MAXHORZRESOLUTION;
  std::wstring MAXVERTRESOLUTION;
  std::wstring HEIGHTTOWIDTHRATIO;
  std::wstring VEXA_CLIENT_PATH;
  std::wstring m_strPluginHostOwner;
  bool m_bLoadGsps = false;
  std::wstring m_strPatientName;
  std::wstring m_strPatientMrn;
  std::wstring m_strStudyUid;
  int m_nValue1 = 0;
  int m_nValue2 = 0;
  bool EnableAdaptiveThreshold = false;
  int NumberOfFramesToMeasure = -1;
  int ThresholdScale = -1;
  int ThresholdIntercept = -1;
  int WindowSize = 0;
  int LogOutputInterval = 0;
  std::map<std::wstring, std::wstring> m_viewerIniCommandLine;
  bool m_bFlag8 = true;
  bool m_bFlag9 = false;
  bool m_bLights = false;
  bool m_bBlank = false;
  bool m_bSupportRemoteStudies = false;

 private:
  SPermission m_defaultPermissions;
  CDefaultDoneButton m_defaultDoneButton;
  plat::Event m_doneButtonReady{true, false};
  CSync m_doneButtonMutex;
  bool m_bLoadStarted = false;
  CSync m_useDefaultLock;
  bool m_bUseDefaultDoneButton = true;
  CSync m_userDoneButtonLock;
  CDefaultDoneButton m_userDoneButton;
};

// The process-wide settings object.
CApplication& GetApplication();

// ---- namespace-level values
extern std::wstring ControlFilePath;
extern std::wstring ExternalViewerName;
extern std::wstring ExternalViewerCommand;
extern bool MarlowEnabled;
extern int MarlowOpenMethod;  // 0 prompt, 1 exe, 2 com, 3 notlogin
extern std::wstring MarlowParam;
extern std::wstring MarlowDomain;
extern int MarlowReformat;  // 0, 1 or 2
extern bool QuillseeEnabled;
extern std::wstring QuillseeXmlPath;
extern std::wstring QuillseeServer;
extern std::wstring QuillseeLogin;
extern std::wstring QuillseeStartModule;
extern std::wstring QIVUE_SPACE;
extern bool SorrelEnabled;
extern std::wstring SorrelPath;
extern std::wstring ZazEvIniPath;
extern bool LoadQuit;
extern bool Learn;
extern bool LoadStudyFileQuit;
extern bool VqLoadQuit;
extern bool TraceRequest;
extern bool TraceRequestParams;

// The general settings load into the process-wide object (or the given one). Returns true.
bool LoadApplicationSettings();
bool LoadApplicationSettings(CApplication& app);
// Writes the request-trace, start-to-play and cine-rate settings back to Zor2.ini.
bool Save();
bool Save(const CApplication& app);

}  // namespace Config
