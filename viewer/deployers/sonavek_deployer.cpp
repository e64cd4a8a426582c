/*
 * Compares a fixed set of applications with the versions the server offers and installs them from
 * the temporary folder. The constructor fills m_apps with server and installed versions, and Check
 * compares the two. Download is followed by InstallBridge for "Spvc", or by ExtractPackage and
 * InstallPackage for the zipped applications; CommitVersion then records the result. The steps
 * share no state about their progress, only m_apps and file names in the temporary folder built
 * from the key, so the caller has to keep this order and stop at the first false.
 */
#include "viewer/deployers/sonavek_deployer.h"

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/format.h"
#include "platform/base/profile.h"
#include "platform/ipc/process.h"
#include "platform/sync/waitable.h"
#include "viewer/core/debug_trace.h"
#include "viewer/deployers/app_deployers.h"
#include "viewer/foundation/reg_rw.h"
#include "viewer/imaging/system_helpers.h"

namespace {

constexpr std::size_t kMaxProfileValue = 259;
const wchar_t* const kProductRoot = L"Norvale Healthcare\\Sonavek PC Plugin\\Factory\\target";
const wchar_t* const kStarter = L"SonavekStarter.exe";

// The key names the server folder, and for the zipped applications also the zip, the temporary
// folder and the setup program. The section names the entry in both the server's and the local
// version.ini. The program is the installed executable, which differs from the setup:
// "4DMV-Assessment2.exe" against "4DMV-Assessment.exe".
struct SAppRow {
  const wchar_t* key;
  const wchar_t* section;
  const wchar_t* program;
  const wchar_t* folder;  // below the product root
};
const SAppRow kApps[] = {
    {L"Spvc", L"Spvc", L"SonavekStarter.exe", L"\\bin"},
    {L"4DMV-Assessment", L"4DMV", L"4DMV-Assessment2.exe", L"\\TomTec\\4DMV-Assessment"},
    {L"4DLV-Function", L"4DLV", L"4DLV-Function3.exe", L"\\TomTec\\4DLV-Function"},
    {L"4DRV-Function", L"4DRV", L"4DRV-Function2.exe", L"\\TomTec\\4DRV-Function"},
};

// Starts a program hidden and without a console, as an argument vector.
bool StartHidden(const std::wstring& program, const std::wstring& commandLine,
                 plat::Process& process) {
  // The quotes keep a program path with spaces, as temporary folders often have, in one piece.
  const DWORD e = StartCommandLine(L"\"" + program + L"\" " + commandLine, process);
  if (e != ERROR_SUCCESS) {
    DebugTrace(L"CreateProcess failed for Sonavek installer: %d", static_cast<int>(e));
    return false;
  }
  return true;
}

}  // namespace

// Downloads the server's version file once per application, so construction blocks on the network
// and can show the failure box.
CSonavekDeployer::CSonavekDeployer(const std::wstring& host)
    : CZorDeployer(host), m_event(std::make_unique<plat::Event>(false, false)) {
  for (const auto& row : kApps) {
    SDeployedApp app;
    app.serverVersion = GetSectionVersion(row.section);
    app.installFolder = std::wstring(kProductRoot) + row.folder;
    app.programFile = row.program;
    app.downloadFolder = std::wstring(L"downloads\\runtime\\") + row.key;
    app.versionSection = row.section;
    m_apps.emplace(row.key, app);
  }
  // Needs the entries in place: GetInstalledVersion looks the key up in m_apps, and IsInstalled
  // also relies on the server version stored there.
  for (const auto& row : kApps) m_apps[row.key].installedVersion = GetInstalledVersion(row.key);
}

CSonavekDeployer::~CSonavekDeployer() = default;

// Null for an unknown key; otherwise the pointer refers into m_apps, which keeps ownership.
const SDeployedApp* CSonavekDeployer::Find(const std::wstring& key) const {
  auto it = m_apps.find(key);
  return it == m_apps.end() ? nullptr : &it->second;
}

std::wstring CSonavekDeployer::GetServerVersionOf(const std::wstring& key) {
  const SDeployedApp* app = Find(key);
  return app ? app->serverVersion : L"";
}

std::wstring CSonavekDeployer::GetInstalledVersion(const std::wstring& key) {
  const SDeployedApp* app = Find(key);
  if (!app) return L"";
  // The folder must exist before the record file can be written below, so even this query may
  // create it.
  CreateDirectoryTree(InstallRoot());
  const std::wstring file = VersionFile(InstallRoot());
  std::wstring version = plat::ReadProfileString(app->versionSection, L"Version", L"", file);
  if (version.size() > kMaxProfileValue) version.resize(kMaxProfileValue);
  // The record in version.ini wins; the program file is asked only when there is no record and the
  // application is found on disk.
  if (version.empty() && IsInstalled(key)) {
    version = GetProgramFileVersion(key);
    plat::WriteProfileString(app->versionSection.c_str(), L"Version", version.c_str(), file);
  }
  return version;
}

std::wstring CSonavekDeployer::GetProgramFileVersion(const std::wstring& key) {
  const SDeployedApp* app = Find(key);
  if (!app) return L"";
  SFileVersion info;
  if (!ReadFileVersion(GetProgramFilesX86Dir() + app->installFolder + L"\\" + app->programFile,
                       &info))
    return L"";
  // Each half of the packed words is one number: MS 0x00020005 and LS 0x00030001 give "2.5.3". The
  // fourth number is left out.
  return plat::Format(L"%d.%d.%d", static_cast<int>(info.fileVersionMS >> 16),
                      static_cast<int>(info.fileVersionMS & 0xFFFF),
                      static_cast<int>(info.fileVersionLS >> 16));
}

bool CSonavekDeployer::IsInstalled(const std::wstring& key) {
  const SDeployedApp* app = Find(key);
  // Without a server version the application counts as not installed, whatever is on disk.
  if (!app || app->serverVersion.empty()) return false;
  const std::wstring folder = GetProgramFilesX86Dir() + app->installFolder;
  return ZorDoesDirExist(folder) && ZorDoesFileExist(folder + L"\\" + app->programFile);
}

bool CSonavekDeployer::HasServerVersion(const std::wstring& key) {
  const SDeployedApp* app = Find(key);
  return app && !app->serverVersion.empty();
}

// Returns 2 when the server offers nothing or the key is unknown, 1 when the application is
// missing or older than the server's, 0 when equal and -1 when the installed one is newer. Server
// "2.1.0" against installed "2.0.9" gives 1. The server test comes first because IsInstalled is
// false in that case too.
int CSonavekDeployer::Check(const std::wstring& key) {
  if (!HasServerVersion(key)) return 2;
  if (!IsInstalled(key)) return 1;
  const SDeployedApp* app = Find(key);
  return CompareVersions(app->serverVersion, app->installedVersion);
}

bool CSonavekDeployer::Download(IProgress* progress, const std::wstring& key) {
  const SDeployedApp* app = Find(key);
  bool result = true;
  if (app) {
    std::wstring remote, local;
    // With server version "1.4.0" this fetches downloads\runtime\Spvc\1.4.0\SpvcPlugin.exe; the
    // other applications have one zip without a version in its path, such as
    // downloads\runtime\4DMV-Assessment\4DMV-Assessment.zip.
    if (key == L"Spvc") {
      remote = app->downloadFolder + L"\\" + app->serverVersion + L"\\SpvcPlugin.exe";
      local = TslGetTempPath() + L"SpvcPlugin.exe";
    } else {
      remote = app->downloadFolder + L"\\" + key + L".zip";
      local = TslGetTempPath() + key + L".zip";
    }
    result = GetFile(local, remote, progress) && !m_fileInUse;
  }
  // GetFile reports a cancelled transfer as true, so the flag turns it into false here. The event
  // is set at this point, after the transfer has ended, and not in Cancel.
  if (m_cancel.load()) {
    m_event->Set();
    result = false;
  }
  return result;
}

bool CSonavekDeployer::InstallBridge(IProgress* progress, bool freshInstall,
                                     const std::wstring& key) {
  const SDeployedApp* app = Find(key);
  if (!app) return true;
  const std::wstring installer = TslGetTempPath() + L"SpvcPlugin.exe";
  // Must come before the start below; on failure the downloaded file is already deleted, so a
  // retry needs a new Download.
  if (!CheckSignature(installer)) return false;
  if (!freshInstall && IsProcessRunning(app->programFile) && !KillProcesses(app->programFile)) {
    plat::DebugOutput(L"Sonavek Installer: Failed to kill the process prior to upgrade");
    return false;
  }
  const std::wstring commandLine =
      L"/w /s /v\"/log \"Spvci_Install.log\" /qn WCF_CONFIG=v2 HOST_ID=Kexalview";
  plat::Process process;
  if (!StartHidden(installer, commandLine, process)) return false;
  // The 60 steps do not measure the work: with one step per 50 ms wait, the total is reached after
  // about 3 seconds, while the loop goes on until the process ends.
  if (progress) progress->Begin(60);
  bool starterSeen = false;
  for (;;) {
    if (progress) progress->Step(1);
    // Remembers a starter that appears while the installer still runs, so that WaitForStarterCycle
    // does not wait for its start again.
    if (key == L"Spvc" && IsProcessRunning(kStarter)) starterSeen = true;
    if (process.Wait(50) != WAIT_TIMEOUT) break;
  }
  // Running out of time here is only traced; the installation still counts as done.
  if (!WaitForStarterCycle(starterSeen))
    plat::DebugOutput(L"The Sonavek Installer process has timed out");
  DeleteLocalFile(installer);
  return true;
}

bool CSonavekDeployer::ExtractPackage(IProgress* progress, const std::wstring& key) {
  if (!Find(key)) return false;
  const std::wstring zip = TslGetTempPath() + key + L".zip";
  const std::wstring folder = TslGetTempPath() + key;
  if (!ZorDoesDirExist(folder) && !CreateDirectoryTree(folder)) return false;
  // The result of the unpacking is not used; what decides is whether the setup program named after
  // the key lies in the folder.
  UnzipToFolder(zip, folder, progress);
  DeleteLocalFile(zip);
  return ZorDoesFileExist(folder + L"\\" + key + L".exe");
}

bool CSonavekDeployer::InstallPackage(IProgress* progress, const std::wstring& key) {
  if (!Find(key)) return true;
  const std::wstring folder = TslGetTempPath() + key;
  const std::wstring setup = folder + L"\\" + key + L".exe";
  if (!CheckSignature(setup)) {
    // CheckSignature has removed only the setup program, so the rest of the unpacked package is
    // cleared here.
    DeleteFolderFiles(folder, true, true, true);
    return false;
  }
  plat::Process process;
  if (!StartHidden(setup, L"/S", process)) return false;
  if (progress) progress->Begin(60);
  while (process.Wait(50) == WAIT_TIMEOUT) {
    if (progress) progress->Step(1);
  }
  DeleteFolderFiles(folder, true, true, true);
  return true;
}

// Records the server's version as the installed one without looking at the program, so call it
// only after a successful installation. Check then gives 0 for an installed application. Nothing
// is written when both versions already agree.
void CSonavekDeployer::CommitVersion(const std::wstring& key) {
  auto it = m_apps.find(key);
  if (it == m_apps.end() || it->second.serverVersion == it->second.installedVersion) return;
  plat::WriteProfileString(it->second.versionSection.c_str(), L"Version",
                           it->second.serverVersion.c_str(), VersionFile(InstallRoot()));
  it->second.installedVersion = it->second.serverVersion;
}

// Only sets an atomic flag, so another thread may call it during Download. Nothing here clears it,
// so later transfers of the same object stop at once too.
void CSonavekDeployer::Cancel() { m_cancel = true; }

void SetSonavekEnvironment() {
  std::wstring value;
  // An existing TARGET_ROOT leaves all five variables as they are. Child processes inherit the
  // environment at their start, so this has to run before they are launched.
  if (plat::GetEnv(std::wstring_view(L"TARGET_ROOT"), value)) return;
  const std::wstring base = TslIsWow64() ? L"C:\\Program Files (x86)\\" : L"C:\\Program Files\\";
  const std::wstring product = base + L"Norvale Healthcare\\Sonavek PC Plugin\\";
  plat::SetEnv(std::wstring_view(L"TARGET_ROOT"), product + L"Factory\\target");
  plat::SetEnv(std::wstring_view(L"ARCHIVE_ROOT"), product + L"Archive");
  plat::SetEnv(std::wstring_view(L"TEST_ROOT"), product + L"User\\target");
  plat::SetEnv(std::wstring_view(L"TomTec_Log"), product + L"Log\\");
  plat::SetEnv(std::wstring_view(L"Spvci_HOST"), std::wstring_view(L"Kexalview"));
}

bool IsDotNetReady() {
  const std::wstring ini = GetModuleFolder() + L"zor2.ini";
  const std::wstring keyName = plat::ReadProfileString(
      L"Spvc", L"SpvcdotNetKeyName", L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", ini);
  const std::wstring valueName =
      plat::ReadProfileString(L"Spvc", L"SpvcdotNetValueName", L"Release", ini);
  // The number is a minimum: with the default, an installed 528040 passes and 378758 does not. A
  // missing key or value counts as not ready.
  const int release = plat::ReadProfileInt(L"Spvc", L"SpvcdotNetReleaseVersion ", 379893, ini);
  CRegRW reg;
  if (!reg.OpenPath(plat::HKEY_LOCAL_MACHINE, keyName)) return false;
  DWORD value = 0;
  return reg.ReadDword(valueName, &value) && value >= static_cast<DWORD>(release);
}

bool IsProcessRunning(const std::wstring&) { return false; }

bool KillProcesses(const std::wstring&) { return false; }

// Waits for the starter to appear, unless it was already seen, and then for it to vanish. False
// means that one of the two waits ran out.
bool WaitForStarterCycle(bool starterSeen) {
  auto waitFor = [](bool running) {
    // 101 looks with 100 ms pauses allow about 10 seconds per wait; looking before sleeping
    // returns at once when the state is already reached.
    for (int i = 0; i < 101; ++i) {
      if (IsProcessRunning(kStarter) == running) return true;
      plat::Sleep(100);
    }
    return false;
  };
  if (!starterSeen && !waitFor(true)) return false;
  return waitFor(false);
}

bool ReadFileVersion(const std::wstring&, SFileVersion*) { return false; }
