// The base of the deployers of companion applications: the server's version file, the file
// transfer from the server's "downloads" folder, the signature check, running an installer,
// version texts and the local folders.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "viewer/deployers/progress.h"
#include "viewer/imaging/process_timer.h"

// How the deployers reach the server: the viewer's security level (1 or 2: HTTPS on 443, else
// HTTP on 80), a PEM file of further trusted certificates, and a port in place of those
// (0: by the security level).
struct SDeployerTransport {
  int security = 0;
  std::string caFile;
  unsigned short port = 0;
};
void SetDeployerTransport(const SDeployerTransport& transport);
SDeployerTransport GetDeployerTransport();

// The numbers of a dotted version text; empty pieces are skipped, a piece without digits
// counts 0.
std::vector<int> ParseVersion(const std::wstring& text);
// 1 when a is newer, -1 when b is newer, 0 when equal; a longer equal prefix is newer.
int CompareVersions(const std::wstring& a, const std::wstring& b);
// Not empty, not "." or "..", without control characters and \ / : * ? " < > |.
bool IsUsableFolderName(const std::wstring& text);
// The command line an installer runs with: a package (not ".exe" and not the Vexette
// installer) goes through "msiexec /i %s" on the newer system generation.
std::wstring InstallerCommandLine(const std::wstring& commandLine);

class CZorDeployer {
 public:
  explicit CZorDeployer(const std::wstring& serverHost);
  virtual ~CZorDeployer();
  CZorDeployer(const CZorDeployer&) = delete;
  CZorDeployer& operator=(const CZorDeployer&) = delete;

  // The value of the key in the section of the server's version file; the first non-empty
  // answer is kept for the object's life.
  virtual std::wstring GetServerVersion(const std::wstring& section, const std::wstring& key);
  // The "Version" of one section, downloaded afresh each time.
  std::wstring GetSectionVersion(const std::wstring& section);
  // Downloads the remote path (sent as given) into the local file. A cancelled transfer is
  // true (the caller looks at the cancel flag); its partial file is removed.
  bool GetFile(const std::wstring& localPath, const std::wstring& remotePath, IProgress* progress);
  // Runs the installer's command line and waits for it; false when it cannot be started.
  bool RunInstaller(const std::wstring& commandLine);
  // A temporary file holding the server's dictation settings, or empty.
  std::wstring DownloadDictationIni();

  // A downloaded program must pass the signature check before it runs; a file that fails is
  // deleted.
  static bool CheckSignature(const std::wstring& path);
  // The 32-bit program-files folder + "Plurant.3\ZOR" (no trailing separator).
  static std::wstring InstallRoot();
  // The application data folder, ending in '\'.
  static std::wstring AppDataFolder();
  // The version record file of a folder ("version.ini").
  static std::wstring VersionFile(const std::wstring& folder);

  const std::wstring& ServerHost() const { return m_serverHost; }
  bool IsCancelled() const { return m_cancel.load(); }
  bool IsFileInUse() const { return m_fileInUse; }

 protected:
  std::wstring m_serverHost;
  std::wstring m_serverVersion;
  std::atomic<bool> m_cancel{false};
  bool m_fileInUse = false;
};

// Joins path parts with single backslashes.
std::wstring JoinParts(std::initializer_list<std::wstring> parts);
// Deletes a file, ignoring errors.
void DeleteLocalFile(const std::wstring& path);
