// The text of the start-up request ("viewerstartup") of one study: the descriptor with which
// it reaches the transport (kind 2 or 3, request type 2, the request name and the object text
// of the session query and the sorted, escaped start-up parameters). The reply is streamed to
// the caller's listener by the transport's RequestStream.
//
// The object text carries the login and password of the session query: it is never traced
// as it is (MaskSecrets), and the transports refuse to send it over plain HTTP unless the
// transport settings allow it.
#pragma once

#include <string>

#include "viewer/cache/server_info.h"

// The values of one start-up request that its caller holds.
struct SStartupRequestParams {
  std::wstring study;          // the study argument text of the command line
  bool compareMode = false;
  bool bringOnline = false;    // set: "BringOnline" is left out
  bool firstStudy = false;     // the first study of the start-up
  std::wstring zavazuionList;  // comma-terminated list of further studies
  int priorsToFetch = 0;       // prior studies to fetch automatically
  bool unlockedView = false;   // "LockStudyView" "false" (and no "pid")
  std::wstring mammoMode;      // only "Native" is sent
};

// What the application tells of itself.
struct SStartupApplication {
  int securityLevel = 0;        // the command-line option "security": 1 or 2 is HTTPS
  std::wstring login;           // "user:password" or "user:password:institution"
  int monitorConfiguration = 0;
  int screenSizeX = 0;
  int screenSizeY = 0;
  unsigned long processId = 0;
};

// Whether the server is reached through address translation: the descriptor's flag, or its
// server text (in lower case) holds "/web" or "\web" after its first character.
bool IsTranslatedAddress(const SServerZavazuInfo& location);

// "?institution=...&login=...[&nat=true]&password=...&" from the login text.
std::wstring StartupSessionQuery(const SServerZavazuInfo& location, const std::wstring& login);

// The start-up parameters, sorted by key. "AutoFetchPriors" is added only while
// `autoFetchSent` is false, which it then sets.
std::wstring StartupParameters(const SStartupRequestParams& params,
                               const SStartupApplication& application, bool& autoFetchSent);

// The descriptor of the start-up request from the viewer's default location (server, path
// base, header lines and session id are kept). The session query of the login text is used
// when the location carries none of its own; "AutoFetchPriors" is sent at most once per
// process.
SServerZavazuInfo StartupRequestLocation(const SServerZavazuInfo& defaultLocation,
                                         const SStartupRequestParams& params,
                                         const SStartupApplication& application);
