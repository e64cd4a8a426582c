// The server session of the logged-in user: the identifiers the server gives it, the account,
// the enciphered application password and the server's time zone. One process-wide instance,
// s_session_info, is filled by its own "sessioninfo" request or from the start-up reply's
// session file; ApplyToLoadControl then makes every later servlet request carry the session.
#pragma once

#include <string>

#include "platform/base/clock.h"

class CConfigFileLoader;
class CBasicConfigFileLoader;

class CSessionInfo {
 public:
  CSessionInfo();
  CSessionInfo(const CSessionInfo& other);
  CSessionInfo& operator=(const CSessionInfo& other);
  virtual ~CSessionInfo() = default;

  // Synchronous: the result of LoadFromServer. Otherwise starts the worker
  // "CSessionInfo::AsyncStartLoadFromServer" and answers true.
  virtual bool AsyncStartLoadFromServer(bool synchronous);
  // Reads the sections "Account" and "Server Time Zone"; always true.
  virtual bool LoadFromControlFile(CBasicConfigFileLoader& file);

  // The "sessioninfo" request: true when a reply was read into the session. A transport
  // failure is reported fatally ("Cannot Load Session Information").
  bool LoadFromServer();
  // Makes the load-control record carry the session (once: only while its request base is
  // empty, and only from non-empty identifiers) and sets the user name of server errors.
  void ApplyToLoadControl();

  bool IsSessionLoaded() const;
  std::wstring GetSessionID() const;
  std::wstring GetWebSessionID() const;
  std::wstring GetAccountName() const;
  std::wstring GetInstitution() const;
  std::wstring GetFullName() const;
  std::wstring GetEncryptedPassword() const;
  std::wstring GetQpacsID() const;
  plat::TimeZoneInfo GetTimeZone() const;

 private:
  plat::TimeZoneInfo m_timeZone;
  bool m_bSessionLoaded = false;
  std::wstring m_sessionId;
  std::wstring m_webSessionId;
  std::wstring m_accountName;
  std::wstring m_institution;
  std::wstring m_fullName;
  std::wstring m_encryptedPassword;
  std::wstring m_qpacsId;
};

extern CSessionInfo s_session_info;

// The parameters of a "sessioninfo" login: the login text is user ":" password, optionally
// followed by ":" institution; without a colon the whole text is the password.
struct SSessionLogin {
  std::wstring user;
  std::wstring password;
  std::wstring institution;
};
SSessionLogin SplitSessionLogin(const std::wstring& login);
// "?" and the key-sorted query of the login (institution, login, nat when it applies,
// password).
std::wstring SessionLoginQuery(const std::wstring& login, const std::wstring& server, bool nat);
