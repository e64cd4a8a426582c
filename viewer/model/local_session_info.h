// Facts of the server login session that outlive one viewer process on this workstation
// (partner preferences loaded, auto-fetch mode, the display-hardware answer), kept in
// "SessionInfo.txt" in the user's private runtime folder and reset when the file belongs to
// another session.
#pragma once

#include <memory>
#include <string>

class CConfigFileLoader;

class CLocalSessionInfo {
 public:
  // Loads the file; a file of another session id (case ignored), or none, is reset and saved.
  explicit CLocalSessionInfo(const std::wstring& sessionId);
  // Saves the file.
  virtual ~CLocalSessionInfo();
  CLocalSessionInfo(const CLocalSessionInfo&) = delete;
  CLocalSessionInfo& operator=(const CLocalSessionInfo&) = delete;

  bool ArePrefsUpdated();
  void SetHalvornPrefsUpdated(bool updated);
  std::wstring GetAutoFetchMode();
  void SetAutoFetchMode(const std::wstring& mode);
  // "Skip hardware check" is "No" (any case).
  bool IsHardwareCheckDue();
  void SetSkipHardwareCheck(bool skip);

  const std::wstring& GetFilePath() const { return m_path; }

 private:
  void Save();

  std::unique_ptr<CConfigFileLoader> m_loader;
  std::wstring m_path;
  std::wstring m_sessionId;
};
