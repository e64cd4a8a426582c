/*
 * Fetches files from the server over HTTP or HTTPS, compares dotted versions, checks signatures
 * and runs installers for the deployers built on this base. Both version readers and
 * DownloadDictationIni go through GetFile, which copies the process-wide transport settings under
 * their lock for each transfer. CheckSignature belongs between a download and RunInstaller, since
 * RunInstaller does not check anything itself. Cancelling works through m_cancel, which GetFile
 * polls between blocks and reports as true, so a caller has to test the flag as well as the
 * result.
 */
#include "viewer/deployers/deployer.h"

#include <cstdio>
#include <cwctype>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/profile.h"
#include "platform/base/text.h"
#include "platform/base/trust.h"
#include "platform/ipc/process.h"
#include "platform/net/http_request.h"
#include "platform/ui/win.h"
#include "tessal/base/helpers.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/strings.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/imaging/system_helpers.h"

namespace {

constexpr unsigned int IDS_DOWNLOAD_FAILED = 31014;
constexpr std::size_t kBlock = 4095;
constexpr std::size_t kMaxProfileValue = 259;

std::mutex g_transportLock;
SDeployerTransport g_transport;

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::string Narrow(const std::wstring& text) { return plat::WideToUtf8(text); }

std::wstring RawHeaders(const plat::HttpRequest& request) {
  std::wstring out = plat::Utf8ToWide(request.StatusLine()) + L"\r\n";
  for (const auto& [name, value] : request.Headers())
    out += plat::Utf8ToWide(name) + L": " + plat::Utf8ToWide(value) + L"\r\n";
  return out + L"\r\n";
}

// The failure box: names the server and the remote path, never the local path.
void ShowDownloadFailed(const std::wstring& host, const std::wstring& remote) {
  // The resource text serves as the format string, so every translation must take two strings in
  // this order: host, then remote path.
  tstring text;
  text.Format(CTransEngine::GetInstance()->LoadString(IDS_DOWNLOAD_FAILED).c_str(), host.c_str(),
              remote.c_str());
  TransAfxMessageBox(text.c_str(), plat::ui::win::MB_ICONINFORMATION, 0, 1);
}

}  // namespace

void SetDeployerTransport(const SDeployerTransport& transport) {
  std::lock_guard<std::mutex> g(g_transportLock);
  g_transport = transport;
}

// Returns a copy, so a transfer keeps one consistent set of settings; a later SetDeployerTransport
// affects the next GetFile, not the running one.
SDeployerTransport GetDeployerTransport() {
  std::lock_guard<std::mutex> g(g_transportLock);
  return g_transport;
}

// For example "4.10..2" gives {4, 10, 2} and "3.b" gives {3, 0}; an empty text gives an empty
// list.
std::vector<int> ParseVersion(const std::wstring& text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L'.', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) {
      const std::wstring piece = text.substr(start, end - start);
      out.push_back(static_cast<int>(std::wcstol(piece.c_str(), nullptr, 10)));
    }
    start = end + 1;
  }
  return out;
}

// Compares number by number, not as text: "2.10" is newer than "2.9" because 10 > 9. "2.1.0" is
// newer than "2.1", and an empty version is older than any text holding a number.
int CompareVersions(const std::wstring& a, const std::wstring& b) {
  const std::vector<int> x = ParseVersion(a), y = ParseVersion(b);
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  }
  if (x.size() == y.size()) return 0;
  return x.size() > y.size() ? 1 : -1;
}

// Refusing separators and the colon keeps the text to a single folder level below its parent, and
// "." and ".." would name folders that already exist.
bool IsUsableFolderName(const std::wstring& text) {
  if (text.empty() || text == L"." || text == L"..") return false;
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  }
  return true;
}

// On that system generation "setup.msi" becomes "msiexec /i setup.msi", while "setup.exe" stays as
// it is. The extension is taken from the whole command line, not from its first word.
std::wstring InstallerCommandLine(const std::wstring& commandLine) {
  if (!IsVistaWorkstation()) return commandLine;
  std::wstring drive, folder, name, extension;
  TslSplitPath(commandLine, drive, folder, name, extension);
  if (!plat::EqualNoCase(extension, L".exe") &&
      commandLine.find(L"VexetteInstaller.msi") == std::wstring::npos) {
    return L"msiexec /i " + commandLine;
  }
  return commandLine;
}

// {"C:\a\", "\b", "", "c"} gives "C:\a\b\c". The first non-empty part keeps its leading
// separators, so a network path survives, and trailing separators of the last part stay.
std::wstring JoinParts(std::initializer_list<std::wstring> parts) {
  std::wstring out;
  for (const std::wstring& p : parts) {
    if (p.empty()) continue;
    if (out.empty()) {
      out = p;
      continue;
    }
    std::size_t start = 0;
    while (start < p.size() && IsSep(p[start])) ++start;
    while (!out.empty() && IsSep(out.back())) out.pop_back();
    out += L'\\';
    out += p.substr(start);
  }
  return out;
}

void DeleteLocalFile(const std::wstring& path) {
  if (!path.empty()) plat::RemoveFile(path);
}

CZorDeployer::CZorDeployer(const std::wstring& serverHost) : m_serverHost(serverHost) {}

CZorDeployer::~CZorDeployer() = default;

std::wstring CZorDeployer::InstallRoot() { return GetProgramFilesX86Dir() + L"Plurant.3\\ZOR"; }

std::wstring CZorDeployer::AppDataFolder() { return TslGetMainAppDataDir(); }

std::wstring CZorDeployer::VersionFile(const std::wstring& folder) {
  return JoinParts({folder, L"version.ini"});
}

bool CZorDeployer::CheckSignature(const std::wstring& path) {
  if (plat::VerifyFileSignature(path)) return true;
  DeleteLocalFile(path);
  return false;
}

std::wstring CZorDeployer::GetServerVersion(const std::wstring& section, const std::wstring& key) {
  // The cache does not remember section or key: once filled, it answers every later call whatever
  // is asked. An object that needs several sections uses GetSectionVersion. Empty answers are not
  // kept, so the next call downloads again.
  if (!m_serverVersion.empty()) return m_serverVersion;
  const std::wstring local = TslGetTempPath() + L"version.ini";
  if (GetFile(local, L"downloads\\version.ini", nullptr)) {
    std::wstring value = plat::ReadProfileString(section, key, L"", local);
    if (value.size() > kMaxProfileValue) value.resize(kMaxProfileValue);
    m_serverVersion = value;
  }
  return m_serverVersion;
}

std::wstring CZorDeployer::GetSectionVersion(const std::wstring& section) {
  const std::wstring local = TslGetTempPath() + L"version.ini";
  if (!GetFile(local, L"downloads\\version.ini", nullptr)) return L"";
  std::wstring value = plat::ReadProfileString(section, L"Version", L"", local);
  if (value.size() > kMaxProfileValue) value.resize(kMaxProfileValue);
  return value;
}

bool CZorDeployer::GetFile(const std::wstring& localPath, const std::wstring& remotePath,
                           IProgress* progress) {
  const SDeployerTransport transport = GetDeployerTransport();
  const bool secure = transport.security == 1 || transport.security == 2;
  // An explicit port replaces only the number, not the scheme: security 2 with port 8080 still
  // speaks HTTPS, on 8080.
  const unsigned short port = transport.port ? transport.port : secure ? 443 : 80;
  plat::HttpLibraryInit();
  plat::HttpRequestOptions options;
  // Backslashes in the remote path are not converted here, so "downloads\version.ini" is appended
  // with its backslash after the host, port and "/".
  options.url = (secure ? "https://" : "http://") + Narrow(m_serverHost) + ":" +
                std::to_string(port) + "/" + Narrow(remotePath);
  options.method = "GET";
  options.userAgent = "ZOR";
  options.headers = {"ZowDeploy: GetFile/1.0", "Cache-Control: no-cache", "Pragma: no-cache"};
  options.caFile = transport.caFile;
  options.connectTimeoutMs = 30000;

  plat::HttpRequest request;
  DWORD e = request.Send(options, 0);
  // Only a failed connection or a timeout earns the second attempt; other errors go straight to
  // the failure box.
  if (e == plat::ERROR_INTERNET_CANNOT_CONNECT || e == plat::ERROR_INTERNET_TIMEOUT) {
    plat::Sleep(1000);  // the connect back-off, then the one retry
    e = request.Send(options, 0);
  }
  if (e == ERROR_SUCCESS) e = request.End();
  if (e != ERROR_SUCCESS) {
    DebugTrace(L"GetFile() %s: %S\n", remotePath.c_str(), request.ErrorText().c_str());
    ShowDownloadFailed(m_serverHost, remotePath);
    return false;
  }
  // A refused request is traced but shows no box, which lets DownloadDictationIni try a second
  // spelling quietly. The local file has not been opened yet, so an existing one stays untouched.
  if (request.Status() != 200) {
    DebugTrace(L"GetFile() failed:\n%s\n", RawHeaders(request).c_str());
    return false;
  }
  // Stays 0 when the server announces no length, which switches off the length check at the end.
  std::uint64_t contentLength = 0;
  std::string lengthText;
  if (request.Header("Content-Length", &lengthText))
    contentLength = std::strtoull(lengthText.c_str(), nullptr, 10);

  DWORD fileError = 0;
  std::FILE* file = plat::OpenFile(localPath, L"wb", &fileError);
  if (!file) {
    ShowDownloadFailed(m_serverHost, remotePath);
    return false;
  }
  if (progress) progress->Begin(static_cast<int>(contentLength / 4));
  std::vector<char> block(kBlock);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    std::size_t got = 0;
    e = request.Read(block.data(), block.size(), &got);
    if (e != ERROR_SUCCESS) {
      ok = false;
      break;
    }
    // The flag is looked at after each read, so a cancel during a blocking read takes effect when
    // that read returns, and its block is dropped.
    if (got == 0 || m_cancel.load()) break;
    if (std::fwrite(block.data(), 1, got, file) != got) {
      ok = false;
      break;
    }
    total += got;
    if (progress) progress->Step(1);
  }
  // Buffered data may reach the disk only on closing, so a full disk can first show up here.
  const bool closed = std::fclose(file) == 0;
  // Tested before the failure check so that a cancelled transfer never shows the failure box, even
  // if the read broke off with an error.
  if (m_cancel.load()) {
    // A stopped transfer leaves no partial file behind.
    DeleteLocalFile(localPath);
    return true;
  }
  // A body shorter than announced is a failed transfer, never a good file.
  if (!ok || !closed || (contentLength && total < contentLength)) {
    DeleteLocalFile(localPath);
    ShowDownloadFailed(m_serverHost, remotePath);
    return false;
  }
  return true;
}

bool CZorDeployer::RunInstaller(const std::wstring& commandLine) {
  plat::Process process;
  if (StartCommandLine(InstallerCommandLine(commandLine), process) != ERROR_SUCCESS) return false;
  // Blocks the calling thread until the installer ends. Its exit code is not read, so true means
  // that it ran, not that it succeeded.
  process.Wait(INFINITE);
  return true;
}

std::wstring CZorDeployer::DownloadDictationIni() {
  const std::wstring path = GetTempFileName();
  if (path.empty()) return L"";
  // Two spellings are tried because a server may treat names as case-sensitive. On success the
  // temporary file is left for the caller to remove.
  if (GetFile(path, L"downloads\\Dictation.ini", nullptr) ||
      GetFile(path, L"downloads\\dictation.ini", nullptr)) {
    return path;
  }
  DeleteLocalFile(path);
  return L"";
}
