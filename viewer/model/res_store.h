// The viewer's load-control record (the process-wide server zavazu descriptor every cache,
// series, study part and loader starts from), the options that shape it and the request text
// of a server resource. The command-line options write the record at start-up.
#pragma once

#include <string>

#include "viewer/cache/server_info.h"
#include "viewer/foundation/sync.h"
#include "viewer/settings/settings_resources.h"

class CResStore {
 public:
  // Read and written under LoadCtrlLock (60000 ms).
  static SServerZavazuInfo s_load_ctrl;
  static CSync& LoadCtrlLock();
  // A copy of the record taken under its lock.
  static SServerZavazuInfo GetLoadCtrl();
  static void SetLoadCtrl(const SServerZavazuInfo& info);
  // The settings' narrow view of the record.
  static Config::SLoadCtrl GetSettingsLoadCtrl();

  // The request text of one resource: "ResourceType=", "Action=" (LoadByName or SaveByName),
  // "ProfileType=" when a profile is given, "ResourceName=", then an empty line for a load or
  // "endHeaderMark" for a save; every line ends with a line feed.
  static std::wstring FormatResourceRequest(const std::wstring& resourceType, bool save,
                                            const std::wstring& profile,
                                            const std::wstring& resourceName);
  // The same, with the type's name from its code and the profile as its number (none for
  // Config::PROFILE_ANY and PROFILE_NONE).
  static std::wstring FormatResourceRequestForType(int resourceType, bool save, int profileKind,
                                                   const std::wstring& resourceName);
};

// The web security level of the option "security": 0 none, 1 encrypted text, 2 encrypted text
// and images.
int GetWebSecurityLevel();
void SetWebSecurityLevel(int level);

// The transport kind of a server request for the configured kind and the security level: a
// secure kind 3 is kept, and a security level of 1 or 2 raises a web kind to 3.
int SecureTransportKind(int kind, int securityLevel);

// The transport kind of an upload (study parts, reduced presentation states, series): kind 3
// when the security level is 1 or 2; otherwise the web kinds 2, 4, 7 and 8 become 2, a
// configured HTTPS kind 3 is kept and the others stay.
int StudyPartTransportKind(int securityLevel, int locationKind);
