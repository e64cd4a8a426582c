// The settings that the viewer's command line writes: the load-control record, the
// application's own settings, the fields of the application object and the values held by
// other parts of the viewer. One object of each lives for the whole process
// (GetCommandLineSettings); the parser writes to the object it is given, so tests use their
// own.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

// The load-control record: where and how the studies are loaded. Readers take a copy under
// the application's lock (CopyLoadCtrl).
struct SLoadCtrlRecord {
  int m_nKind = 0;  // 0 local, 1 archive, 2 and 3 HTTP(S), 6 servlets, 7 and 8 streaming
  std::wstring m_sServer;
  std::wstring m_sSite;
  std::wstring m_sImageServlet = L"getimage";
  std::wstring m_sResourceServlet = L"getresource";
  std::wstring m_sTestServlet = L"gettest";
  std::wstring m_sGetPipeServlet = L"getpipe";
  std::wstring m_sPutPipeServlet = L"putpipe";
  std::wstring m_sRequestBase;
  int m_nCompression = 0;
  int m_nFrameSize = 4096;
  int m_nMaxSpeed = -1;
  int m_nVersionMajor = 2;
  int m_nVersionMinor = 5;
  bool m_bDisplay = true;
  bool m_bVoVidu = false;
  std::wstring m_sCacheRoot;
  std::wstring m_sCurrentStudy;
  std::wstring m_sLogin;  // "user:password"; never traced
  bool m_bWebSuffixCut = false;
  bool m_bEncodedArgs = false;
  bool m_bLaunchCdp = false;
};

// The application's settings (static members of the application object in the design).
struct SAppStaticSettings {
  bool s_bSingleSeries = false;
  bool s_bCardioModeActive = false;
  bool s_bSplitCardioMode = false;
  bool s_bCardioViewerMode = false;
  int s_nRequestedQuality = 0;
  bool s_bStartMinimized = false;
  bool s_bLoadQuit = false;
  bool s_bVqLoadQuit = false;
  bool s_bLearnOnLoad = false;
  bool s_bLoadStudyFileQuit = false;
  bool s_bNoWaitDialog = false;
  bool s_bStudyX = false;
  bool s_bLoadDialog = false;
  int s_nCheckArchive = 0;
  bool s_bZavazuionArgs = false;
  bool s_bMultipleZavazuionArgs = false;
  bool s_bUidArgs = false;
  bool s_bMultipleUidArgs = false;
  std::wstring s_sActivatedBy;
  int s_nPluginLinkPort = 0;
  std::wstring s_sPluginOwner;
  std::wstring s_sBrxOwnerId;
  std::wstring s_sSorrelOwnerId;
  std::wstring s_sOwnerId;
  bool s_bZephonOwner = false;
  bool s_bShowNoImagesError = false;
  std::wstring s_sStageControl;
  bool s_bOnRight = false;
  bool s_bUnfocused = false;
  bool s_bUnfocusedOnTop = false;
  bool s_bHasCurrentStudy = false;
  bool s_bRequestPriors = false;
  bool s_bCompareMode = false;
  int s_nPatientsFolder = 0;  // 0 always, 1 never, 2 separate, 3 force
  std::vector<std::pair<std::wstring, std::wstring>> s_tagList;
  bool s_bReferringMode = false;
  bool s_bNoEdit = false;
  bool s_bScanMode = false;
  bool s_bBatchMode = false;
  bool s_bCdImportMode = false;
  bool s_bPseudoStudy = false;
  bool s_bAutoFetch = false;
  bool s_bNoControllerOnStart = false;
  bool s_bOpenStudyOnStart = false;
  bool s_bAutoFetchMulti = false;
  int s_nAutoFetchRingSize = 0;
  int s_nAutoFetchPriors = 0;
  std::wstring s_sDateFormat;
  std::wstring s_sTorvalonInstance;
  std::wstring s_sPatientName;
  std::wstring s_sPatientMrn;
  std::wstring s_sStudyUid;
  bool s_bLightsOn = false;
  bool s_bBlankViewer = false;
  bool s_bBreakIntoDebugger = false;
};

// Fields of the application object that the options set.
struct SAppFields {
  int m_nAppMode = 0;  // 1: command-only instance
  std::wstring m_sLayoutFile;
  std::wstring m_sExcludeMonitor;
  std::vector<std::wstring> m_studyArgs;
  bool m_bDicomImport = false;
  std::wstring m_sDicomImportServer;
  std::wstring m_sDicomImportPort;
  std::wstring m_sCallingAE;
  std::wstring m_sCalledAE;
  int m_nPrevPid = 0;
  unsigned long m_nParentThreadId = 0;
  unsigned long m_nParentProcessId = 0;
  int m_nKeepCheckoutInterval = 0;  // ms; 0 when not given (the keep-alive then uses 10000)
  int m_nDictateCommand = 0;            // 0 none, 1 start, 2 stop
  std::wstring m_sDictationAppUrl;
};

// Values that other parts of the viewer hold and the options set.
struct SNeighbourSettings {
  bool streamingThroughWebServer = false;
  std::wstring streamingGraphMode;  // at most three characters
  std::wstring streamingServer;
  bool colorMonitors = false;  // "color_series"
  bool savePresentationStates = true;
  bool saveKeyImageNotes = true;
  bool risPreviousStudyAvailable = true;
  int risModuleToOpen = -1;
  bool workstationLinkSecure = false;
  int workstationCommand = 0;  // 1 start, 2 stop
  bool lightsSelected = false;  // the colour set was chosen after parsing
};

struct SCommandLineSettings {
  SLoadCtrlRecord loadCtrl;
  SAppStaticSettings app;
  SAppFields fields;
  SNeighbourSettings neighbours;
  int webSecurity = 0;  // g_nWebSecurity: 0, 1 or 2
  // The parser's shell command after parsing.
  enum class EShellCommand { FileNew, FileOpen, FileNothing };
  EShellCommand shellCommand = EShellCommand::FileNew;
};

// The process's settings.
SCommandLineSettings& GetCommandLineSettings();
// A copy of the process's load-control record, under its lock (60000 ms).
SLoadCtrlRecord CopyLoadCtrl();

// While above 0, errors that would open a message box are traced as "SKIPPED ERROR: %s\n".
extern std::atomic<int> g_nSuppressErrorBoxes;
