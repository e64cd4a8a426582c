/*
 * Fills the process-wide settings at start-up and writes a small part of them back.
 * LoadApplicationSettings takes the folders from SettingsLocation, reads Zor2.ini from the folder
 * of the running version, then integrations.ini and Viewer.ini from above the program folder, and
 * stores the results partly in the CApplication and partly in namespace variables. Save writes to
 * the same Zor2.ini, so the folders and the version text must be in place before either is called.
 * The Viewer.ini entries are kept per server until AppendViewerIniCommandLine hands them to the
 * parser.
 */
#include "viewer/settings/app_settings.h"

#include <cwchar>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/profile.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/foundation/imaging_helpers.h"
#include "viewer/core/debug_log.h"
#include "viewer/core/debug_trace.h"

namespace Config {

namespace {

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

std::wstring WithTrailingSeparator(std::wstring path) {
  if (path.empty() || !IsSeparator(path.back())) path += L'\\';
  return path;
}

std::wstring FromNative(const std::filesystem::path& path) {
  return plat::FromNativePath(path.string());
}

std::wstring Trim(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  // Without this return a blank text would call substr with npos as its start, which throws
  // std::out_of_range.
  if (first == std::wstring::npos) return L"";
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::wstring ToUpper(std::wstring text) {
  for (wchar_t& c : text) c = plat::ToUpper(c);
  return text;
}

// The tokens of a text between any of the delimiters; empty tokens are dropped.
std::vector<std::wstring> SplitTokens(const std::wstring& text, const wchar_t* delimiters) {
  std::vector<std::wstring> tokens;
  std::size_t start = 0;
  // start may equal the size after a trailing delimiter: for "a/" the second round starts at 2,
  // finds nothing, adds no token and leaves at the break.
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(delimiters, start);
    const std::size_t stop = end == std::wstring::npos ? text.size() : end;
    if (stop > start) tokens.push_back(text.substr(start, stop - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return tokens;
}

// The folder that holds integrations.ini and Viewer.ini: the one above the program's.
std::wstring IntegrationFilePath(const wchar_t* fileName) {
  const std::wstring folder = WithoutTrailingSeparator(GetProgramFolder()) + L"\\..";
  return plat::Format(L"%s\\%s", folder.c_str(), fileName);
}

// Has no separator at its end, so callers add one before the file name. Each version text gets its
// own folder and with it its own Zor2.ini.
std::wstring VersionFolder() {
  return GetSettingsFolder() + GetProgramVersionText();
}

int MarlowMethodCode(const std::wstring& text) {
  if (plat::EqualNoCase(text, L"prompt")) return 0;
  if (plat::EqualNoCase(text, L"exe")) return 1;
  if (plat::EqualNoCase(text, L"com")) return 2;
  if (plat::EqualNoCase(text, L"notlogin")) return 3;
  return 0;
}

constexpr std::uint32_t kProfileBuffer = 261;

void ReadMarlow(const std::wstring& path) {
  wchar_t buffer[kProfileBuffer] = {};
  // A result of 0 leaves each Marlow value as it was. Otherwise the remaining keys are read even
  // if ENABLE is 0.
  if (plat::ReadProfileString(L"MARLOW", L"ENABLE", L"0", buffer, kProfileBuffer, path) == 0)
    return;
  MarlowEnabled = std::wcstol(buffer, nullptr, 10) != 0;

  // One buffer serves all the reads and is cleared before each, so that text of the previous key
  // is not taken for the next. REFORMAT relies on this, since the result of its read is not
  // checked.
  std::wmemset(buffer, 0, kProfileBuffer);
  if (plat::ReadProfileString(L"MARLOW", L"METHOD", L"prompt", buffer, kProfileBuffer, path) > 0)
    MarlowOpenMethod = MarlowMethodCode(buffer);

  std::wmemset(buffer, 0, kProfileBuffer);
  if (plat::ReadProfileString(L"MARLOW", L"PARAM", L"", buffer, kProfileBuffer, path) > 0)
    MarlowParam = buffer;

  std::wmemset(buffer, 0, kProfileBuffer);
  plat::ReadProfileString(L"MARLOW", L"REFORMAT", L"0", buffer, kProfileBuffer, path);
  const std::wstring reformat = buffer;
  MarlowReformat = reformat == L"1" ? 1 : reformat == L"2" ? 2 : 0;

  std::wmemset(buffer, 0, kProfileBuffer);
  if (plat::ReadProfileString(L"MARLOW", L"DOMAIN", L"", buffer, kProfileBuffer, path) > 0)
    MarlowDomain = buffer;
}

std::wstring TextOf(CBasicControlSection& section, const wchar_t* key) {
  return section.GetData(std::wstring(key), std::wstring());
}

// A section that is not in the file leaves its values alone. Inside a section that is found, plain
// texts are overwritten even by an empty one; XML_PATH and PATH are the exceptions, because their
// variables start with a default path.
void ReadIntegrationSections(CApplication& app, CIniFile& file) {
  if (CBasicControlSection* s = file.FindSection(L"Quillsee")) {
    QuillseeEnabled = s->GetBoolData(L"ENABLE", false);
    const std::wstring xmlPath = TextOf(*s, L"XML_PATH");
    if (!xmlPath.empty()) QuillseeXmlPath = xmlPath;
    QuillseeServer = TextOf(*s, L"SERVER");
    QuillseeLogin = TextOf(*s, L"LOGIN");
    QuillseeStartModule = TextOf(*s, L"START_MODULE");
    QIVUE_SPACE = TextOf(*s, L"QIVUE_SPACE");
  }
  if (CBasicControlSection* s = file.FindSection(L"KALUNA")) {
    // ISENABLED starts as true in CApplication, so a KALUNA section without that key still has its
    // other keys read; with the key set to false they stay untouched.
    if (s->NodeExsist(L"ISENABLED")) app.ISENABLED = s->GetBoolData(L"ISENABLED", app.ISENABLED);
    if (app.ISENABLED) {
      app.WINDOWHEIGHT = TextOf(*s, L"WINDOWHEIGHT");
      app.WINDOWWIDTH = TextOf(*s, L"WINDOWWIDTH");
      app.WINDOWWIDTHPERCENT = TextOf(*s, L"WINDOWWIDTHPERCENT");
      app.MAXHORZRESOLUTION = TextOf(*s, L"MAXHORZRESOLUTION");
      app.MAXVERTRESOLUTION = TextOf(*s, L"MAXVERTRESOLUTION");
      app.HEIGHTTOWIDTHRATIO = TextOf(*s, L"HEIGHTTOWIDTHRATIO");
      // The fallbacks differ from the initial values of the members: VEXETTEDEBUG starts as true
      // but falls back to false, while SCROLL_SYNC starts as false and falls back to true.
      app.VEXETTEDEBUG = s->GetBoolData(L"VEXETTEDEBUG", false);
      app.VEXA_CLIENT_PATH = TextOf(*s, L"VEXA_CLIENT_PATH");
      app.SCROLL_SYNC = s->GetBoolData(L"SCROLL_SYNC", true);
    }
  }
  if (CBasicControlSection* s = file.FindSection(L"NATIVE_MAMMO")) {
    app.MammoMode = TextOf(*s, L"MammoMode");
    MammoModeSetting::Instance().Set(app.MammoMode);
  }
  if (CBasicControlSection* s = file.FindSection(L"SORREL")) {
    SorrelEnabled = s->GetBoolData(L"ENABLE", false);
    const std::wstring path = TextOf(*s, L"PATH");
    if (!path.empty()) SorrelPath = path;
  }
}

void ReadViewerIni(CApplication& app) {
  const std::wstring path = IntegrationFilePath(L"Viewer.ini");
  CIniFile file(path);
  if (!file.LoadControlFile(path, false, true)) return;
  // A failed load has returned before this point, so the entries of an earlier load survive it.
  app.m_viewerIniCommandLine.clear();
  CBasicControlSection* section = file.FindSection(L"COMMAND_LINE");
  if (!section) return;
  std::vector<ControlNode> nodes;
  section->GetNodes(nodes);
  for (const ControlNode& node : nodes) {
    const std::wstring key = ToUpper(Trim(node.GetKey()));
    const std::wstring value = Trim(node.GetValue());
    // emplace keeps the first entry for a key. Keys are trimmed and upper-cased, so "srv1" and "
    // SRV1" count as duplicates and the second is dropped.
    if (!key.empty() && !value.empty()) app.m_viewerIniCommandLine.emplace(key, value);
  }
}

}  // namespace

// ---- folders

SSettingsLocation& SettingsLocation() {
  // Created on the first call, which matters because the initialiser of QuillseeXmlPath already
  // comes here during static initialisation.
  static SSettingsLocation location;
  return location;
}

std::wstring GetProgramFolder() {
  const std::wstring& folder = SettingsLocation().programFolder;
  return WithTrailingSeparator(folder.empty() ? FromNative(plat::ProgramDir()) : folder);
}

std::wstring GetProgramFilesFolder() {
  const std::wstring& folder = SettingsLocation().programFilesFolder;
  return WithTrailingSeparator(folder.empty() ? FromNative(plat::ProgramDir().parent_path())
                                              : folder);
}

std::wstring GetSettingsFolder() {
  const std::wstring& folder = SettingsLocation().settingsFolder;
  const std::wstring base =
      WithoutTrailingSeparator(folder.empty() ? FromNative(plat::SettingsDir()) : folder);
  // Tries to create the folder on each call, so asking for the path has a side effect. If that
  // fails, the fallback path is returned without being created here.
  if (!base.empty() && plat::CreateDirectories(base) == ERROR_SUCCESS) return base + L"\\";
  return GetProgramFilesFolder() + L"Plurant.3\\ZOR\\";
}

std::wstring GetProgramVersionText() {
  const std::wstring& version = SettingsLocation().versionText;
  return version.empty() ? L"Unknown" : version;
}

// ---- namespace values

std::wstring ControlFilePath;
std::wstring ExternalViewerName;
std::wstring ExternalViewerCommand;
bool MarlowEnabled = false;
int MarlowOpenMethod = 0;
std::wstring MarlowParam;
std::wstring MarlowDomain;
int MarlowReformat = 0;
bool QuillseeEnabled = false;
// Worked out once, at static initialisation; a programFilesFolder set later does not change it.
std::wstring QuillseeXmlPath =
    WithoutTrailingSeparator(GetProgramFilesFolder()) + L"\\Quillsee\\qsMonitor\\Integration";
std::wstring QuillseeServer;
std::wstring QuillseeLogin;
std::wstring QuillseeStartModule;
std::wstring QIVUE_SPACE;
bool SorrelEnabled = false;
std::wstring SorrelPath = L"c:\\temp\\SORREL";
std::wstring ZazEvIniPath;
bool LoadQuit = false;
bool Learn = false;
bool LoadStudyFileQuit = false;
bool VqLoadQuit = false;
bool TraceRequest = false;
bool TraceRequestParams = false;

// ---- CApplication

CApplication::CApplication() = default;

CApplication::~CApplication() {
  // The done-button thread uses the object until it signals.
  bool started = false;
  {
    // The lock covers just the read of the flag and is released before the wait below, so the
    // thread can still take the mutex while the destructor waits.
    CLock lock(&m_doneButtonMutex, INFINITE);
    started = m_bLoadStarted;
  }
  // Skipped when no load was started: nothing would signal the event then, and the INFINITE wait
  // would not end.
  if (started) m_doneButtonReady.Wait(INFINITE);
}

CApplication& GetApplication() {
  static CApplication application;
  return application;
}

bool CApplication::IsLoadQuitForParent() const {
  return LoadQuit && m_bStartMinimizedForParent;
}

void CApplication::AppendViewerIniCommandLine(ICommandLineParser& parser,
                                              const std::wstring& serverName) {
  // The same trimming and upper-casing as for the keys in ReadViewerIni; if the two differed, the
  // lookup would miss.
  const std::wstring name = ToUpper(Trim(serverName));
  if (name.empty()) return;
  const auto entry = m_viewerIniCommandLine.find(name);
  if (entry == m_viewerIniCommandLine.end()) return;
  // The login value (and any other credential switch) is left out of the trace.
  DebugTrace(L"Additional command-line from Viewer.ini: \"%s\"\n",
             MaskCommandLine(entry->second).c_str());
  // The slash is a delimiter like the blanks, and each piece goes out as a switch: "/a /b c" gives
  // a, b and c, with isLast true for c. A value that holds a slash or a blank is split as well.
  const std::vector<std::wstring> tokens = SplitTokens(entry->second, L"/ \t\n");
  for (std::size_t i = 0; i < tokens.size(); ++i)
    parser.ParseParam(tokens[i].c_str(), true, i + 1 == tokens.size());
}

// ---- load and save

bool LoadApplicationSettings() {
  return LoadApplicationSettings(GetApplication());
}

bool LoadApplicationSettings(CApplication& app) {
  ControlFilePath = VersionFolder() + L"\\Zor2.ini";
  CIniFile zor2(ControlFilePath);
  // A failed load is traced but does not stop the function; each read below brings its own
  // fallback.
  if (!zor2.LoadControlFile(ControlFilePath, false, true))
    DebugTrace(L"** WARNING ** Failed to load control file \"%s\"\n", ControlFilePath.c_str());

  TraceRequest = zor2.GetBool(L"LOADER_TRACE", L"TraceRequest", false);
  TraceRequestParams = zor2.GetBool(L"LOADER_TRACE", L"TraceRequestParams", false);
  app.Logging = zor2.GetBool(L"PERFORMANCE", L"Logging", false);
  app.SysPerf = zor2.GetBool(L"PERFORMANCE", L"SysPerf", false);
  app.SampleInterval = zor2.GetInt(L"PERFORMANCE", L"SampleInterval", 1000);
  app.m_transport.allowCertificateErrors =
      zor2.GetBool(L"TRANSPORT", L"AllowCertificateErrors", false);
  app.m_transport.allowPasswordOverHttp =
      zor2.GetBool(L"TRANSPORT", L"AllowPasswordOverHttp", false);
  {
    const int megabytes = zor2.GetInt(L"TRANSPORT", L"MaxReplyMegabytes", 2048);
    // The cast comes before the shift because 2048 << 20 is 2147483648, one more than a 32-bit int
    // can hold. Zero or a negative number also means 2048.
    app.m_transport.maxReplyBytes =
        static_cast<unsigned long long>(megabytes > 0 ? megabytes : 2048) << 20;
  }
  zor2.GetString(L"CAFile", app.m_transport.caFile, L"", false, L"TRANSPORT");
  app.CleanupDays = zor2.GetInt(L"PERFORMANCE", L"CleanupDays", 30);
  app.DebugString = zor2.GetBool(L"PERFORMANCE", L"DebugString", false);
  app.BitmapProcess = zor2.GetBool(L"PERFORMANCE", L"BitmapProcess", true);
  zor2.GetString(L"NAME", ExternalViewerName, L"", false, L"EXTERNAL_VIEWER");
  zor2.GetString(L"COMMAND", ExternalViewerCommand, L"", false, L"EXTERNAL_VIEWER");
  app.m_strPerformanceLogName =
      plat::Format(L"Viewer_%d", static_cast<int>(plat::ProcessId()));

  const std::wstring integrations = IntegrationFilePath(L"integrations.ini");
  ReadMarlow(integrations);

  app.EnableAdaptiveThreshold =
      zor2.GetBool(L"START_TO_PLAY_SETTINGS", L"EnableAdaptiveThreshold", false);
  app.NumberOfFramesToMeasure = zor2.GetInt(L"START_TO_PLAY_SETTINGS", L"NumberOfFramesToMeasure", 1);
  // Numbers out of range are replaced, not rejected, and the limits differ: 0 frames is kept and
  // -5 becomes 1, whereas a scale of 0 becomes 1.
  if (app.NumberOfFramesToMeasure < 0) app.NumberOfFramesToMeasure = 1;
  app.ThresholdScale = zor2.GetInt(L"START_TO_PLAY_SETTINGS", L"ThresholdScale", 1);
  if (app.ThresholdScale < 1) app.ThresholdScale = 1;
  app.ThresholdIntercept = zor2.GetInt(L"START_TO_PLAY_SETTINGS", L"ThresholdIntercept", 0);
  if (app.ThresholdIntercept < 0) app.ThresholdIntercept = 0;
  app.WindowSize = zor2.GetInt(L"CINE_RATE_SAMPLING", L"WindowSize", 30);
  app.LogOutputInterval = zor2.GetInt(L"CINE_RATE_SAMPLING", L"LogOutputInterval", 1000);
  if (app.LogOutputInterval < 0) app.LogOutputInterval = 1000;

  CIniFile integrationFile(integrations);
  integrationFile.LoadControlFile(integrations, false, true);
  ReadIntegrationSections(app, integrationFile);

  ZazEvIniPath = GetSettingsFolder() + L"ZazEv.ini";

  ReadViewerIni(app);
  return true;
}

bool Save() {
  return Save(GetApplication());
}

// Expects an app that has been loaded: the start-to-play numbers begin at -1, and Save would write
// these to the file.
bool Save(const CApplication& app) {
  const std::wstring folder = VersionFolder();
  if (!plat::IsDirectory(folder)) plat::CreateDirectories(folder);
  ControlFilePath = folder + L"\\Zor2.ini";
  if (!plat::PathExists(ControlFilePath))
    DebugTrace(L"Config::Save(): File does not yet exist: %s\n", ControlFilePath.c_str());

  CIniFile file(ControlFilePath);
  // Loads the existing content first, so that sections and keys not set below are still in the
  // object when it is written.
  file.LoadControlFile(ControlFilePath, false, true);
  // The setters take the key first and the section last, the reverse of GetBool and GetInt.
  file.SetBool(L"TraceRequest", TraceRequest, L"LOADER_TRACE");
  file.SetBool(L"TraceRequestParams", TraceRequestParams, L"LOADER_TRACE");
  file.SetBool(L"EnableAdaptiveThreshold", app.EnableAdaptiveThreshold, L"START_TO_PLAY_SETTINGS");
  file.SetInt(L"NumberOfFramesToMeasure", app.NumberOfFramesToMeasure, L"START_TO_PLAY_SETTINGS");
  file.SetInt(L"ThresholdScale", app.ThresholdScale, L"START_TO_PLAY_SETTINGS");
  file.SetInt(L"ThresholdIntercept", app.ThresholdIntercept, L"START_TO_PLAY_SETTINGS");
  file.SetInt(L"WindowSize", app.WindowSize, L"CINE_RATE_SAMPLING");
  file.SetInt(L"LogOutputInterval", app.LogOutputInterval, L"CINE_RATE_SAMPLING");

  // Clears an older error code, so that the one read after a failed save belongs to that save. It
  // is read before DebugTrace, which could change it.
  plat::SetLastError(ERROR_SUCCESS);
  if (!file.Save(ControlFilePath, true)) {
    const DWORD error = plat::GetLastError();
    DebugTrace(L"Config::Save(): Error saving file %s: %s\n", ControlFilePath.c_str(),
               TslSysError(error).c_str());
    return false;
  }
  return true;
}

}  // namespace Config
