// The deployers of single companion applications.
#pragma once

#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "viewer/deployers/deployer.h"

namespace plat {
// The forward declaration is enough because this header only stores and returns a pointer to the
// event; code that creates, sets or destroys it needs the full type.
class Event;
}

// The Halvorn application: only its installation is tested; nothing is ever downloaded.
class CHalvornDeployer : public CZorDeployer {
 public:
  explicit CHalvornDeployer(const std::wstring& host) : CZorDeployer(host) {}
  // The base class declares no IsInstalled, HasServerVersion, NeedsUpdate or DownloadAndInstall,
  // so these virtuals start here and cannot be reached through a CZorDeployer pointer; callers
  // hold the concrete class. The same goes for the sibling classes.
  virtual bool IsInstalled();
  virtual bool HasServerVersion() { return false; }
  virtual bool NeedsUpdate() { return false; }
  virtual bool DownloadAndInstall(IProgress*) { return false; }
  std::wstring GetLocalServerPath();
};

class COqaDeployer : public CZorDeployer {
 public:
  explicit COqaDeployer(const std::wstring& host) : CZorDeployer(host) {}
  virtual bool IsInstalled();
  virtual bool DownloadAndInstall(IProgress* progress);
  virtual bool NeedsUpdate();
  std::wstring GetBrevstationVersion();
};

class CFramesendApiDeployer : public CZorDeployer {
 public:
  explicit CFramesendApiDeployer(const std::wstring& host);
  virtual bool IsUpToDate();
  virtual bool DownloadAndInstall(IProgress* progress);
  virtual bool HasServerVersion();
  virtual bool IsRegisteredAtExpectedPath();
  // Forwards through the virtual IsUpToDate, so a subclass that overrides that one changes both
  // answers.
  virtual bool IsUpToDate2() { return IsUpToDate(); }
  std::wstring GetRegisteredPath();
  std::wstring ReadInstalledVersion();

 private:
  // Kept apart from the base's m_serverVersion, which GetServerVersion fills on its own.
  std::wstring m_server;
  std::wstring m_installed;
};

class CZorCdrDeployer : public CZorDeployer {
 public:
  explicit CZorCdrDeployer(const std::wstring& host) : CZorDeployer(host) {}
  virtual bool IsInstalled();
  virtual bool DownloadAndInstall(IProgress* progress);
  bool RunAndWait(const std::wstring& commandLine);
};

class CVexetteDeployer : public CZorDeployer {
 public:
  explicit CVexetteDeployer(const std::wstring& host);
  virtual bool IsInstalled();
  virtual bool HasServerVersion();
  virtual bool DownloadAndInstall(IProgress* progress);
  static bool GetInstallFolder(std::wstring* path);
  // Static, so it can be asked without an object, unlike the base's GetServerVersion, whose cached
  // answer belongs to one instance.
  static std::wstring ServerVersion();
  void RecordInstalledVersion();
  std::wstring ReadRecordedVersion();
  // Forgets the process-wide values (tests).
  static void ResetProcessValues();
};

class CTomtecDeployer : public CZorDeployer {
 public:
  explicit CTomtecDeployer(const std::wstring& host);
  // Declared here without a body because destroying m_event needs the complete plat::Event, which
  // this header only forward-declares.
  ~CTomtecDeployer() override;
  virtual bool NeedsDeploy();
  virtual bool HasServerVersion();
  virtual bool Download(IProgress* progress);
  // Not virtual, unlike the IsInstalled of the siblings that have one, so a subclass could hide it
  // but not override it.
  bool IsInstalled();
  static bool GetInstallFolder(std::wstring* path);
  bool Extract(IProgress* progress);
  void RecordInstalledVersion();
  // Stops the transfer and the extraction; the integration then waits on the cancel event.
  void Cancel();
  std::wstring ReadRecordedVersion();
  // Lends the pointer: the deployer keeps ownership, so a waiter must be done with it before the
  // deployer is destroyed.
  plat::Event* CancelEvent() { return m_event.get(); }
  static std::wstring PackageName();
  static void ResetProcessValues();

 private:
  std::unique_ptr<plat::Event> m_event;
};

class CTraumaCadDeployer : public CZorDeployer {
 public:
  explicit CTraumaCadDeployer(const std::wstring& host);
  virtual bool IsInstalled();
  virtual bool HasServerVersion();
  virtual bool NeedsUpdate();
  virtual bool DownloadAndInstall(IProgress* progress);
  // The reference points at the member and is valid only while the deployer lives; copy the text
  // to keep it longer.
  const std::wstring& GetDownloadUrl() const { return m_url; }
  std::wstring FindTraumaCadKey(plat::HKEY* hive);
  std::wstring GetTraumaCadVersion();
  int GetTraumaCadMajorVersion();
  int GetCurrentTraumaCadMajorVersion();
  static void ResetProcessValues();

 private:
  std::wstring m_url;
};

class CQuentaDeployer : public CZorDeployer {
 public:
  explicit CQuentaDeployer(const std::wstring& host) : CZorDeployer(host) {}
  virtual bool IsInstalled();
  virtual bool DownloadAndInstall(IProgress* progress);
};

// Extracts every entry of the zip into the folder, with the progress sink; the process-wide
// abort flag of the unpacker stops it before its next entry.
bool UnzipToFolder(const std::wstring& zip, const std::wstring& folder, IProgress* progress);
