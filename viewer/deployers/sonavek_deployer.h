// The deployer of the echo product family: its PC bridge and three 4D applications.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "viewer/deployers/deployer.h"

namespace plat {
class Event;
}

struct SDeployedApp {
  std::wstring serverVersion;
  std::wstring installedVersion;
  std::wstring installFolder;  // relative to the 32-bit program-files folder
  std::wstring programFile;
  std::wstring downloadFolder;
  std::wstring versionSection;
};

struct SFileVersion {
  unsigned int fileVersionMS = 0;
  unsigned int fileVersionLS = 0;
};

class CSonavekDeployer : public CZorDeployer {
 public:
  explicit CSonavekDeployer(const std::wstring& host);
  ~CSonavekDeployer() override;

  // 2 unknown key or no server version, 1 not installed, else CompareVersions(server,
  // installed).
  virtual int Check(const std::wstring& key);
  virtual bool HasServerVersion(const std::wstring& key);
  virtual bool Download(IProgress* progress, const std::wstring& key);
  virtual bool InstallBridge(IProgress* progress, bool freshInstall, const std::wstring& key);
  virtual bool InstallPackage(IProgress* progress, const std::wstring& key);
  bool ExtractPackage(IProgress* progress, const std::wstring& key);
  bool IsInstalled(const std::wstring& key);
  std::wstring GetServerVersionOf(const std::wstring& key);
  void CommitVersion(const std::wstring& key);
  void Cancel();
  plat::Event* CancelEvent() { return m_event.get(); }
  const std::map<std::wstring, SDeployedApp>& Apps() const { return m_apps; }

 private:
  std::wstring GetInstalledVersion(const std::wstring& key);
  std::wstring GetProgramFileVersion(const std::wstring& key);
  const SDeployedApp* Find(const std::wstring& key) const;

  std::unique_ptr<plat::Event> m_event;
  std::map<std::wstring, SDeployedApp> m_apps;
};

// Puts the product's environment variables unless TARGET_ROOT is set.
void SetSonavekEnvironment();
// The .NET release the bridge needs, from the machine's registry and "zor2.ini".
bool IsDotNetReady();
// Other programs' processes are not looked for on this platform: always false.
bool IsProcessRunning(const std::wstring& programName);
bool KillProcesses(const std::wstring& programName);
// Waits for the product's starter to end (after first appearing when it was not seen).
bool WaitForStarterCycle(bool starterSeen);
// The fixed version information of a program file; Windows version resources are not read
// on this platform (false).
bool ReadFileVersion(const std::wstring& path, SFileVersion* info);
