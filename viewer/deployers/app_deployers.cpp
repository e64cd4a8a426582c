/*
 * Detects, downloads and installs the companion programs the viewer works with. A deployer
 * typically compares the server's version with one from the registry or a profile file, fetches
 * the package with GetFile and runs it only after CheckSignature has accepted it. The TomTec
 * deployer unpacks an archive instead, in separate steps that the caller drives and can cancel.
 * Vexette, TomTec and TraumaCad keep values for the whole process, shared by their instances until
 * ResetProcessValues clears them.
 */
#include "viewer/deployers/app_deployers.h"

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/ipc/process.h"
#include "platform/ui/win.h"
#include "platform/base/profile.h"
#include "platform/base/text.h"
#include "platform/sync/waitable.h"
#include "tessal/payloads/zip_buffers.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/reg_rw.h"
#include "viewer/imaging/system_helpers.h"

namespace {

constexpr unsigned int IDS_DICTATION_COMPONENT_MISSING = 91;
constexpr unsigned int IDS_ERROR = 52044;
constexpr std::size_t kMaxProfileValue = 259;
constexpr std::size_t kMaxPathChars = 129;  // 260 bytes with the terminator

// The default value of a key under a root, when it is a plain string that fits.
std::wstring PlainDefault(plat::HKEY root, const std::wstring& path) {
  // A missing key, another value type or an overlong value all give an empty string. An overlong
  // path is dropped and not cut, since a cut path would name a different file.
  CRegRW reg;
  if (!reg.OpenPath(root, path) || reg.ValueType(L"") != plat::REG_SZ) return L"";
  std::wstring value = reg.ReadString(L"");
  return value.size() <= kMaxPathChars ? value : L"";
}

std::wstring ReadRecord(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key) {
  std::wstring value = plat::ReadProfileString(section, key, L"", file);
  if (value.size() > kMaxProfileValue) value.resize(kMaxProfileValue);
  return value;
}

// Keeps a path with blanks together as one command-line argument.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Lets the unzip code report to an IProgress, which is not owned and may be null; reports are then
// dropped.
class CZipProgressAdapter : public IZipProgress {
 public:
  explicit CZipProgressAdapter(IProgress* progress) : m_progress(progress) {}
  void SetTotal(int entries) override {
    if (m_progress) m_progress->Begin(entries);
  }
  void Step(int step) override {
    if (m_progress) m_progress->Step(step);
  }

 private:
  IProgress* m_progress;
};

// Process-wide values of the deployers that share them.
struct SVexetteValues {
  // An empty server version means it was not fetched or not usable, so the next constructor asks
  // the server again.
  std::wstring server, recorded;
};
SVexetteValues& Vexette() {
  static SVexetteValues v;
  return v;
}
struct STomtecValues {
  std::wstring server, recorded, package;
};
STomtecValues& Tomtec() {
  static STomtecValues v;
  return v;
}
struct STraumaCadValues {
  bool installedThisSession = false;
  std::wstring versionThisSession;
};
STraumaCadValues& TraumaCad() {
  static STraumaCadValues v;
  return v;
}

// Takes the number before the first dot: "12.3.1" gives 12, and "7" without a dot gives 7. Empty
// or non-numeric text gives 0.
int MajorOf(const std::wstring& version) {
  if (version.empty()) return 0;
  return static_cast<int>(std::wcstol(version.substr(0, version.find(L'.')).c_str(), nullptr, 10));
}

}  // namespace

// Any exception from unpacking becomes false, so callers need no handler of their own.
bool UnzipToFolder(const std::wstring& zip, const std::wstring& folder, IProgress* progress) {
  CZipProgressAdapter adapter(progress);
  try {
    UnpackZipFileToFolder(zip, folder, &adapter);
  } catch (...) {
    return false;
  }
  return true;
}

// --- Halvorn --------------------------------------------------------------------------------

std::wstring CHalvornDeployer::GetLocalServerPath() {
  return PlainDefault(plat::HKEY_CLASSES_ROOT,
                      L"CLSID\\{6B462EB2-C09F-11d0-9AE7-0800098B24EE}\\LocalServer32");
}

// The registered file must also exist, so a registration left behind by a removed program does not
// count.
bool CHalvornDeployer::IsInstalled() {
  const std::wstring path = GetLocalServerPath();
  return !path.empty() && path.size() < 260 && plat::PathExists(path);
}

// --- Oqa ------------------------------------------------------------------------------------

std::wstring COqaDeployer::GetBrevstationVersion() {
  // The version comes from the program's uninstall entry in the machine hive; without the entry it
  // is empty, which IsInstalled takes as not installed.
  CRegRW reg;
  if (!reg.OpenKey(L"Microsoft", L"Windows\\CurrentVersion\\Uninstall\\Brevstation", L"", true))
    return L"";
  return reg.ReadString(L"DisplayVersion");
}

bool COqaDeployer::IsInstalled() { return !GetBrevstationVersion().empty(); }

bool COqaDeployer::NeedsUpdate() {
  const std::wstring server = GetServerVersion(L"Oqa", L"VERSION");
  const std::wstring installed = GetBrevstationVersion();
  // Without a server version there is nothing to offer, so this test comes before the one for a
  // missing installation, which always needs the update.
  if (server.empty()) return false;
  if (installed.empty()) return true;
  return CompareVersions(server, installed) > 0;
}

bool COqaDeployer::DownloadAndInstall(IProgress* progress) {
  const std::wstring local = JoinParts({AppDataFolder(), L"PicturixSetup.exe"});
  // The chain stops at the first failure, so the installer runs only after a complete download and
  // an accepted signature. The local file is deleted in either case.
  const bool ok = GetFile(local, L"downloads\\runtime\\oqa\\PicturixSetup.exe", progress) &&
                  CheckSignature(local) && RunInstaller(local);
  DeleteLocalFile(local);
  return ok;
}

// --- Framesend interface --------------------------------------------------------------------

CFramesendApiDeployer::CFramesendApiDeployer(const std::wstring& host) : CZorDeployer(host) {
  // Both versions are read once here, and the later checks use these stored values.
  m_server = GetServerVersion(L"FRAMESENDAPI", L"VERSION");
  m_installed = ReadInstalledVersion();
}

std::wstring CFramesendApiDeployer::ReadInstalledVersion() {
  std::wstring v = ReadRecord(VersionFile(AppDataFolder()), L"FRAMESENDAPI", L"VERSION");
  // The record in the user's application data wins; the one in the install root is used only when
  // the first is empty.
  if (v.empty()) v = ReadRecord(VersionFile(InstallRoot()), L"FRAMESENDAPI", L"VERSION");
  return v;
}

// An unknown version on either side counts as not up to date. An installed version newer than the
// server's is accepted.
bool CFramesendApiDeployer::IsUpToDate() {
  return !m_server.empty() && !m_installed.empty() && CompareVersions(m_server, m_installed) <= 0;
}

bool CFramesendApiDeployer::HasServerVersion() { return !m_server.empty(); }

std::wstring CFramesendApiDeployer::GetRegisteredPath() {
  return PlainDefault(plat::HKEY_CLASSES_ROOT,
                      L"TypeLib\\{A45A490D-BC2A-4B78-B74C-E5F0521703EC}\\1.0\\0\\win32");
}

// The expected path contains the server version, so a registration of an earlier version does not
// match. For version 2.1 it ends in "\\FramesendInterface\\2.1\\FramesendInterface.exe".
bool CFramesendApiDeployer::IsRegisteredAtExpectedPath() {
  const std::wstring expected = GetProgramFilesX86Dir() + L"Plurant.3\\ZOR" +
                                L"\\FramesendInterface\\" + m_server + L"\\FramesendInterface.exe";
  std::wstring registered = GetRegisteredPath();
  if (registered.size() > 4096) registered.resize(4096);
  return !registered.empty() && plat::EqualNoCase(registered, expected);
}

bool CFramesendApiDeployer::DownloadAndInstall(IProgress* progress) {
  const std::wstring temp = TslGetTempPath();
  if (temp.empty() || !CreateDirectoryTree(temp)) return false;
  const std::wstring local = temp + L"FramesendInterfaceSetup.msi";
  const std::wstring remote =
      L"downloads\\runtime\\FramesendInterface\\" + m_server + L"\\FramesendInterfaceSetup.msi";
  // The path is quoted because the temporary folder may contain blanks.
  if (!GetFile(local, remote, progress) || !CheckSignature(local) ||
      !RunInstaller(Quoted(local))) {
    DeleteLocalFile(local);
    return false;
  }
  // A successful installer run is not enough: the type library must now be registered at the path
  // for this version, otherwise the user sees an error and the result is false.
  if (IsRegisteredAtExpectedPath()) {
    DeleteLocalFile(local);
    return true;
  }
  CTransEngine* engine = CTransEngine::GetInstance();
  TransMessageBox(engine->LoadString(IDS_DICTATION_COMPONENT_MISSING).c_str(),
                  engine->LoadString(IDS_ERROR).c_str(), plat::ui::win::MB_ICONEXCLAMATION, 1);
  return false;
}

// --- Disc build of the viewer ---------------------------------------------------------------

bool CZorCdrDeployer::IsInstalled() { return ZorDoesFileExist(GetModuleFolder() + L"Vardexine.exe"); }

// Blocks the calling thread until the process ends. True means it was started and has ended; its
// exit code is not examined.
bool CZorCdrDeployer::RunAndWait(const std::wstring& commandLine) {
  // Runs the line as given, without the package rule of RunInstaller.
  plat::Process process;
  if (StartCommandLine(commandLine, process) != ERROR_SUCCESS) return false;
  return process.Wait(INFINITE) == WAIT_OBJECT_0;
}

bool CZorCdrDeployer::DownloadAndInstall(IProgress* progress) {
  // The version is part of the remote path, so it must be known before the download.
  const std::wstring version = GetServerVersion(L"ZOR", L"VERSION");
  const std::wstring local = GetModuleFolder() + L"ZorCdrSetup.exe";
  if (!GetFile(local, L"downloads\\" + version + L"\\ZorCdrSetup.exe", progress)) return false;
  if (!CheckSignature(local)) return false;
  return RunAndWait(local);
}

// --- Vexette --------------------------------------------------------------------------------

CVexetteDeployer::CVexetteDeployer(const std::wstring& host) : CZorDeployer(host) {
  SVexetteValues& v = Vexette();
  if (v.server.empty()) {
    const std::wstring server = GetServerVersion(L"VEXETTE", L"VERSION");
    // The version becomes a folder name in GetInstallFolder, so one that can't serve as such is
    // treated as missing.
    v.server = IsUsableFolderName(server) ? server : L"";
  }
  if (v.recorded.empty()) v.recorded = ReadRecordedVersion();
}

// The next constructor then reads both the server version and the record again.
void CVexetteDeployer::ResetProcessValues() { Vexette() = {}; }

std::wstring CVexetteDeployer::ServerVersion() { return Vexette().server; }

// Builds the folder for the server's version without checking that it exists: version 4.2 gives
// "\\Vexette\\4.2" under the install root. False means no server version; path may be null.
bool CVexetteDeployer::GetInstallFolder(std::wstring* path) {
  const std::wstring& server = Vexette().server;
  if (server.empty()) {
    if (path) path->clear();
    return false;
  }
  if (path) *path = InstallRoot() + L"\\Vexette\\" + server;
  return true;
}

// Looks only in the folder of the server's version, so an installation of another version counts
// as not installed.
bool CVexetteDeployer::IsInstalled() {
  std::wstring folder;
  return GetInstallFolder(&folder) &&
         ZorDoesFileExist(folder + L"\\Vexette\\VexetteLauncher.bat");
}

bool CVexetteDeployer::HasServerVersion() { return !Vexette().server.empty(); }

// The section name contains the host, so each server has its own record in the file.
std::wstring CVexetteDeployer::ReadRecordedVersion() {
  return ReadRecord(VersionFile(AppDataFolder()), L"SERVER " + m_serverHost, L"VEXETTE");
}

void CVexetteDeployer::RecordInstalledVersion() {
  SVexetteValues& v = Vexette();
  if (v.server == v.recorded) return;
  plat::WriteProfileString((L"SERVER " + m_serverHost).c_str(), L"VEXETTE", v.server.c_str(),
                           VersionFile(AppDataFolder()));
  // Updated together with the file, so a second call finds both equal and writes nothing.
  v.recorded = v.server;
}

bool CVexetteDeployer::DownloadAndInstall(IProgress* progress) {
  std::wstring folder;
  if (!GetInstallFolder(&folder)) return false;
  const std::wstring local = JoinParts({AppDataFolder(), L"VexetteInstaller.msi"});
  const std::wstring install =
      L"msiexec /i " + Quoted(local) + L" APPDIR=" + Quoted(folder) + L" /qb-!";
  const std::wstring remove = L"msiexec /x " + Quoted(local) + L" /qb-!";
  const std::wstring remote =
      L"downloads\\runtime\\Vexette\\" + Vexette().server + L"\\VexetteInstaller.msi";
  if (!GetFile(local, remote, progress)) {
    DeleteLocalFile(local);
    return false;
  }
  if (!CheckSignature(local)) return false;
  CreateDirectoryTree(folder);
  // The package is removed before it is installed again. The result is ignored, because on a first
  // installation there is nothing to remove.
  RunInstaller(remove);
  const bool ok = RunInstaller(install);
  // Recorded only after success, so a failed run does not look installed later.
  if (ok) RecordInstalledVersion();
  DeleteLocalFile(local);
  return ok;
}

// --- TomTec ---------------------------------------------------------------------------------

CTomtecDeployer::CTomtecDeployer(const std::wstring& host)
    : CZorDeployer(host), m_event(std::make_unique<plat::Event>(false, false)) {
  STomtecValues& v = Tomtec();
  if (v.server.empty()) {
    const std::wstring server = GetServerVersion(L"IMAGECOM", L"VERSION");
    v.server = IsUsableFolderName(server) ? server : L"";
  }
  if (v.recorded.empty()) v.recorded = ReadRecordedVersion();
  // Rebuilt by each constructor from the shared version: 1.4 gives "TOMTEC-ARENA-1.4.zip".
  v.package = L"TOMTEC-ARENA-" + v.server + L".zip";
}

// The cancel flag is global, so it is cleared here to keep one cancelled deployment from stopping
// the next extraction.
CTomtecDeployer::~CTomtecDeployer() { g_bCancelUnzip = false; }

void CTomtecDeployer::ResetProcessValues() { Tomtec() = {}; }

std::wstring CTomtecDeployer::PackageName() { return Tomtec().package; }

std::wstring CTomtecDeployer::ReadRecordedVersion() {
  CreateDirectoryTree(InstallRoot());
  return ReadRecord(VersionFile(InstallRoot()), L"SERVER " + m_serverHost, L"IMAGECOM");
}

// Unlike the Vexette version, true also requires that the folder exists. When only the folder is
// missing, path is still filled in.
bool CTomtecDeployer::GetInstallFolder(std::wstring* path) {
  const std::wstring& server = Tomtec().server;
  if (server.empty()) {
    if (path) path->clear();
    return false;
  }
  const std::wstring folder = InstallRoot() + L"\\Cardiology Advanced Analysis\\" + server;
  if (path) *path = folder;
  return ZorDoesDirExist(folder);
}

bool CTomtecDeployer::IsInstalled() {
  std::wstring folder;
  return GetInstallFolder(&folder) && ZorDoesFileExist(folder + L"\\ImageCom.exe");
}

bool CTomtecDeployer::NeedsDeploy() {
  const STomtecValues& v = Tomtec();
  if (v.server.empty()) return false;
  // Any difference from the recorded version leads to a deployment, a lower one too: server 1.3
  // against recorded 1.4 deploys 1.3.
  if (IsInstalled() && CompareVersions(v.server, v.recorded) == 0) return false;
  return true;
}

bool CTomtecDeployer::HasServerVersion() { return !Tomtec().server.empty(); }

bool CTomtecDeployer::Download(IProgress* progress) {
  const std::wstring local = TslGetTempPath() + Tomtec().package;
  const bool ok = GetFile(local, L"downloads\\runtime\\Tomtec\\" + Tomtec().package, progress);
  // Checked after the transfer, so a cancel wins even over a complete download. The event tells a
  // waiting thread that the download has stopped.
  if (m_cancel.load()) {
    m_event->Set();
    return false;
  }
  return ok && !m_fileInUse;
}

bool CTomtecDeployer::Extract(IProgress* progress) {
  const std::wstring zip = TslGetTempPath() + Tomtec().package;
  const std::wstring parent = InstallRoot() + L"\\Cardiology Advanced Analysis";
  const std::wstring folder = parent + L"\\" + Tomtec().server;
  // The parent comes first, then the version's folder inside it.
  for (const std::wstring& f : {parent, folder}) {
    if (!ZorDoesDirExist(f) && !CreateDirectoryTree(f)) return false;
  }
  UnzipToFolder(zip, folder, progress);
  DeleteLocalFile(zip);
  const std::wstring program = folder + L"\\ImageCom.exe";
  // The signature is checked on the unpacked program, not on the archive. A missing program skips
  // this test and fails in IsInstalled.
  if (ZorDoesFileExist(program) && !CheckSignature(program)) return false;
  return IsInstalled();
}

// Neither Download nor Extract calls this, so the caller must do so after a successful extraction;
// otherwise NeedsDeploy goes on comparing against the old record.
void CTomtecDeployer::RecordInstalledVersion() {
  STomtecValues& v = Tomtec();
  if (v.server == v.recorded) return;
  plat::WriteProfileString((L"SERVER " + m_serverHost).c_str(), L"IMAGECOM", v.server.c_str(),
                           VersionFile(InstallRoot()));
  v.recorded = v.server;
}

// Sets both flags because either step may be running: Download reads the first, the unpacking code
// the second.
void CTomtecDeployer::Cancel() {
  m_cancel = true;
  g_bCancelUnzip = true;
}

// --- TraumaCad ------------------------------------------------------------------------------

CTraumaCadDeployer::CTraumaCadDeployer(const std::wstring& host) : CZorDeployer(host) {
  const std::wstring text = host + L"\\downloads\\runtime\\" + FindTraumaCadKey(nullptr);
  std::wstring url = text.compare(0, 4, L"http") == 0 ? L"" : L"http://";
  url += text;
  for (auto& c : url)
    if (c == L'\\') c = L'/';
  if (url.empty() || url.back() != L'/') url += L'/';
  // The server folder carries one name only, so the other registry name is replaced. The loop ends
  // because the replacement does not contain the searched text; 10 is that text's length.
  for (std::size_t at; (at = url.find(L"Splintwork")) != std::wstring::npos;)
    url.replace(at, 10, L"Bonedraft");
  m_url = url;
}

void CTraumaCadDeployer::ResetProcessValues() { TraumaCad() = {}; }

// The order of the probes is the priority: Splintwork before Bonedraft, and for each the machine
// hive before the user hive. With no key at all, the answer is Bonedraft in the machine hive. The
// hive pointer may be null.
std::wstring CTraumaCadDeployer::FindTraumaCadKey(plat::HKEY* hive) {
  struct Probe {
    const wchar_t* vendor;
    bool machine;
  } probes[] = {{L"Splintwork", true}, {L"Splintwork", false}, {L"Bonedraft", true},
                {L"Bonedraft", false}};
  for (const auto& p : probes) {
    if (RegKeyExists(p.vendor, L"TraumaCad", L"", p.machine)) {
      if (hive) *hive = p.machine ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER;
      return std::wstring(p.vendor) == L"Splintwork" ? L"Splintwork" : L"Bonedraft";
    }
  }
  if (hive) *hive = plat::HKEY_LOCAL_MACHINE;
  return L"Bonedraft";
}

std::wstring CTraumaCadDeployer::GetTraumaCadVersion() {
  plat::HKEY hive = plat::HKEY_LOCAL_MACHINE;
  const std::wstring vendor = FindTraumaCadKey(&hive);
  CRegRW reg;
  // Opens the key in the same hive where the probe found it; a missing key gives an empty version.
  if (!reg.OpenKey(vendor, L"TraumaCad", L"", hive == plat::HKEY_LOCAL_MACHINE)) return L"";
  return reg.ReadString(L"Version");
}

bool CTraumaCadDeployer::IsInstalled() { return !GetTraumaCadVersion().empty(); }

bool CTraumaCadDeployer::HasServerVersion() {
  return !GetServerVersion(L"TRAUMACAD", L"VERSION").empty();
}

bool CTraumaCadDeployer::NeedsUpdate() {
  return CompareVersions(GetServerVersion(L"TRAUMACAD", L"VERSION"), GetTraumaCadVersion()) > 0;
}

bool CTraumaCadDeployer::DownloadAndInstall(IProgress* progress) {
  const std::wstring local = GetModuleFolder() + L"..\\TraumaCadSetup.exe";
  if (!GetFile(local, L"downloads\\runtime\\Bonedraft\\TraumaCadSetup.exe", progress) ||
      !CheckSignature(local) || !RunInstaller(local)) {
    return false;
  }
  // Remembered for the rest of the process, so GetCurrentTraumaCadMajorVersion can report the
  // version just installed without reading the registry.
  TraumaCad().installedThisSession = true;
  TraumaCad().versionThisSession = m_serverVersion;
  return true;
}

int CTraumaCadDeployer::GetTraumaCadMajorVersion() { return MajorOf(GetTraumaCadVersion()); }

int CTraumaCadDeployer::GetCurrentTraumaCadMajorVersion() {
  const STraumaCadValues& v = TraumaCad();
  // An installation made in this session takes precedence; without one, or without a known
  // version, the registry decides.
  if (v.installedThisSession && !v.versionThisSession.empty()) return MajorOf(v.versionThisSession);
  return GetTraumaCadMajorVersion();
}

// --- 3D component ---------------------------------------------------------------------------

bool CQuentaDeployer::IsInstalled() {
  // Both interfaces must be registered under the expected names and all three program files must
  // exist, so a partial installation counts as missing.
  CRegRW a, b;
  if (!a.OpenKey(L"Classes", L"Interface", L"{CA06C2F0-B0F8-4F49-9C4C-919F9E42CC1A}", true) ||
      a.ReadKeyDefault(L"") != L"IKdVisual2")
    return false;
  if (!b.OpenKey(L"Classes", L"Interface", L"{2C4E9596-DCF9-4FA4-9EBF-C308E7F4DA47}", true) ||
      b.ReadKeyDefault(L"") != L"IKdPhraseBook")
    return false;
  const std::wstring dir = GetProgramFilesDirFromRegistry();
  if (dir.empty()) return false;
  for (const wchar_t* file : {L"Quentaclient.dll", L"Quentavis.exe", L"Phrasebook.dll"}) {
    if (!plat::PathExists(dir + L"\\plurant.3\\ZOR\\quenta6.3.2\\" + file)) return false;
  }
  return true;
}

bool CQuentaDeployer::DownloadAndInstall(IProgress* progress) {
  const std::wstring folder = GetModuleFolder() + L"..\\Quenta6.3.2\\";
  // Created first, because the download is written into this folder.
  if (!CreateDirectoryTree(folder)) return false;
  const std::wstring local = folder + L"QuentaSetup.exe";
  if (!GetFile(local, L"downloads\\runtime\\Quenta\\QuentaSetup.exe", progress) ||
      !CheckSignature(local)) {
    return false;
  }
  return RunInstaller(local);
}
