/*
 * Turns requests for viewer resources, document types and prior studies into text commands, sends
 * them through a file cache and parses the replies. An operation takes a copy of the connection
 * settings from GetLoadCtrl, fits its transport kind to the web security level and opens a
 * CCacheHold with it; without a server kind, the resource operations use files in the local
 * resource folder. The settings, that folder and the viewer switches are shared state, kept behind
 * locks or atomics, and a change reaches only requests begun after it. The last functions format
 * the layout queries that GetRecommended can send.
 */
#include "viewer/model/res_store.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/env.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/escaped_argument.h"
#include "viewer/core/resource_scopes.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/hanging_protocol.h"
#include "viewer/model/image_model.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/session_info.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/settings/reply_options.h"

SServerZavazuInfo CResStore::s_load_ctrl;

namespace {
std::atomic<int> g_securityLevel{0};
}  // namespace

CSync& CResStore::LoadCtrlLock() {
  static CSync lock;
  return lock;
}

// Answers a copy, so callers may set resourceType, transportKind and other request fields on it
// without touching the shared settings. A caller that expects a change has to ask again.
SServerZavazuInfo CResStore::GetLoadCtrl() {
  CLock hold(&LoadCtrlLock(), 60000);
  if (hold.IsTimeOut()) return SServerZavazuInfo(s_load_ctrl);
  return s_load_ctrl;
}

void CResStore::SetLoadCtrl(const SServerZavazuInfo& info) {
  CLock hold(&LoadCtrlLock(), 60000);
  if (hold.IsTimeOut()) return;
  s_load_ctrl = info;
}

// Gives out a reduced view of the settings. Of the login only the part before the first colon is
// copied, so user1:x gives user1, and a login without a colon gives an empty user.
Config::SLoadCtrl CResStore::GetSettingsLoadCtrl() {
  const SServerZavazuInfo info = GetLoadCtrl();
  Config::SLoadCtrl out;
  out.transportKind = info.transportKind;
  out.webServer = info.server;
  const std::size_t colon = info.login.find(L':');
  out.loginUser = colon == std::wstring::npos ? std::wstring() : info.login.substr(0, colon);
  return out;
}

// Builds the header lines of a resource command. Type hang_prtcl, profile 1 and name X give
// ResourceType=hang_prtcl, Action=LoadByName, ProfileType=1 and ResourceName=X, one to a line; an
// empty profile drops its line.
std::wstring CResStore::FormatResourceRequest(const std::wstring& resourceType, bool save,
                                              const std::wstring& profile,
                                              const std::wstring& resourceName) {
  std::wstring text = L"ResourceType=" + resourceType + L"\n";
  text += save ? L"Action=SaveByName\n" : L"Action=LoadByName\n";
  if (!profile.empty()) text += L"ProfileType=" + profile + L"\n";
  text += L"ResourceName=" + resourceName + L"\n";
  // A load ends with a blank line; a save ends with endHeaderMark, after which the resource's own
  // text can follow.
  text += save ? L"endHeaderMark\n" : L"\n";
  return text;
}

// Sends the profile as its number, unlike the list, delete and save requests, which use the words
// of ProfileText.
std::wstring CResStore::FormatResourceRequestForType(int resourceType, bool save, int profileKind,
                                                     const std::wstring& resourceName) {
  const bool named = profileKind == Config::PROFILE_SYSTEM ||
                     profileKind == Config::PROFILE_PRIVATE || profileKind == Config::PROFILE_GROUP;
  return FormatResourceRequest(Config::ResourceKindName(resourceType), save,
                               named ? std::to_wstring(profileKind) : std::wstring(), resourceName);
}

int GetWebSecurityLevel() {
  return g_securityLevel.load();
}
void SetWebSecurityLevel(int level) {
  g_securityLevel.store(level);
}

int SecureTransportKind(int kind, int securityLevel) {
  if (kind == TRANSPORT_HTTPS) return kind;
  return securityLevel == 1 || securityLevel == 2 ? TRANSPORT_HTTPS : kind;
}

// The security level is tested first, so it wins over the location. Otherwise the four web kinds
// become TRANSPORT_HTTP and other kinds stay, HTTPS among them.
int StudyPartTransportKind(int securityLevel, int locationKind) {
  if (securityLevel == 1 || securityLevel == 2) return TRANSPORT_HTTPS;
  switch (locationKind) {
    case TRANSPORT_HTTP:
    case TRANSPORT_HTTP_PIPE:
    case TRANSPORT_TESSAL:
    case TRANSPORT_TESSAL_IIS:
      return TRANSPORT_HTTP;
    default:
      return locationKind;
  }
}

// ---- Resource lists, deletion, protocols and document types.

namespace {

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}
std::wstring& FolderText() {
  static std::wstring folder;
  return folder;
}

std::atomic<bool> g_closing{false};
std::atomic<bool> g_vip{false};

// Commands are made of lines, so a CR or LF inside a value would end its line and start another
// header. Callers refuse such values before sending.
bool HoldsLineBreak(const std::wstring& text) {
  return text.find_first_of(L"\r\n") != std::wstring::npos;
}

// Kind rules of the operations; k the configured kind, s the security level. A configured
// kind 3 is never lowered.
int ListKind(int k, int s) {  // lists and protocol loads
  // Level 1 does not raise the kind here, unlike in DeleteKind: TRANSPORT_HTTP at level 1 stays
  // for a list but becomes TRANSPORT_HTTPS for a deletion.
  if (s == 2 || k == TRANSPORT_HTTPS) return TRANSPORT_HTTPS;
  return k == TRANSPORT_I5_ADAPTOR ? k : TRANSPORT_HTTP;
}
int WebKindToHttp(int k) {
  switch (k) {
    case TRANSPORT_HTTP:
    case TRANSPORT_HTTP_PIPE:
    case TRANSPORT_TESSAL:
    case TRANSPORT_TESSAL_IIS:
      return TRANSPORT_HTTP;
    default:
      return k;
  }
}
int DeleteKind(int k, int s) {
  if (s == 1 || s == 2) return TRANSPORT_HTTPS;
  return WebKindToHttp(k);
}
// The HTTPS test has to come before the one for level 1, which answers HTTP whatever else is
// configured: TRANSPORT_I5_ADAPTOR stays at level 0 but becomes TRANSPORT_HTTP at level 1.
int DocTypesKind(int k, int s) {
  if (s == 2 || k == TRANSPORT_HTTPS) return TRANSPORT_HTTPS;
  if (s == 1) return TRANSPORT_HTTP;
  return WebKindToHttp(k);
}

std::wstring ProfileText(int profile) {
  switch (profile) {
    case Config::PROFILE_SYSTEM:
      return L"System";
    case Config::PROFILE_PRIVATE:
      return L"Private";
    case Config::PROFILE_GROUP:
      return L"Group";
    default:
      return std::wstring();
  }
}

// Text made of blanks alone must return early, because find_first_not_of then answers npos, a
// start that substr rejects with an exception.
std::wstring TrimBlanks(const std::wstring& text, const wchar_t* blanks = L" \t\r\n") {
  const std::size_t a = text.find_first_not_of(blanks);
  if (a == std::wstring::npos) return std::wstring();
  return text.substr(a, text.find_last_not_of(blanks) - a + 1);
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wint_t x = std::towlower(a[i]), y = std::towlower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Name any case, qualifier 3 any case, profile, qualifier 1 any case, qualifier 2 exact. The
// identity's owner is its first further text.
bool ResDataLess(const CResStore::SResData& a, const CResStore::SResData& b) {
  // Name and further2 come before scope so that the system and private forms of one resource end
  // up side by side for RemoveShadowedSystemEntries.
  if (int c = CompareNoCase(a.identity.escapedName, b.identity.escapedName)) return c < 0;
  if (int c = CompareNoCase(a.identity.further2, b.identity.further2)) return c < 0;
  if (a.identity.scope != b.identity.scope) return a.identity.scope < b.identity.scope;
  if (int c = CompareNoCase(a.identity.owner, b.identity.owner)) return c < 0;
  return a.identity.further1 < b.identity.further1;
}

std::wstring ReplyText(const std::string& bytes) {
  return plat::Utf8ToWide(bytes);
}

// The first-section value of each attribute in a local file, joined by commas.
std::wstring LocalAttributes(CConfigFileLoader& file, const std::vector<std::wstring>& names) {
  std::wstring out;
  bool first = true;
  for (const std::wstring& name : names) {
    for (int i = 0; i < file.GetSectionCount(); ++i) {
      CBasicControlSection* s = file.GetSection(i);
      if (!s) continue;
      if (const auto v = s->GetData(name)) {
        if (!first) out += L",";
        out += *v;
        break;
      }
    }
    first = false;
  }
  return out;
}

}  // namespace

void CResStore::SetLocalResourceFolder(const std::wstring& folder) {
  std::lock_guard<std::mutex> hold(FolderLock());
  FolderText() = folder;
}

std::wstring CResStore::GetLocalResourceFolder() {
  std::lock_guard<std::mutex> hold(FolderLock());
  return FolderText();
}

// Confines a name to the local resource folder and answers the full path, or empty text when no
// folder is set or the name is refused. It works on the path text alone, so the file need not
// exist; SaveResourceText counts on that for new files.
std::wstring CResStore::ResolveLocalResourcePath(const std::wstring& name) {
  namespace fs = std::filesystem;
  const std::wstring folder = GetLocalResourceFolder();
  if (folder.empty() || name.empty() || HoldsLineBreak(name)) return std::wstring();
  const fs::path root = fs::path(folder).lexically_normal();
  const fs::path given(name);
  const fs::path full = (given.is_absolute() ? given : root / given).lexically_normal();
  // With the folder /data/res, the name a/../b gives the relative path b, which passes, while ../x
  // gives ../x, whose first part is refused. A single dot is the folder itself and is refused too.
  const fs::path inside = full.lexically_relative(root);
  if (inside.empty() || *inside.begin() == L".." || inside == L".") return std::wstring();
  return full.wstring();
}

bool CResStore::IsServerDataSource() {
  return IsServerResourceKind(GetLoadCtrl().transportKind);
}

// Sends one command and answers its reply as wide text. A failure is reported with the command and
// shown as a warning, so callers get empty text both for a failure and for an empty reply.
std::wstring CResStore::ExecuteGetRes(const std::wstring& text, IFileCache* cache) {
  CReportError report;
  std::wstring reply;
  try {
    reply = ReplyText(ExecuteResourceRequest(cache, text));
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (report.HasError()) {
    report.AddContext(L"ExecuteGetRes() failed. Command: %s.", text.c_str());
    report.ShowWarning(L"%ls", CTransEngine::GetInstance()->LoadString(31125).c_str());
    return std::wstring();
  }
  return reply;
}

// Splits a line of the form name=value,value. Commas mark positions, so "a=1,,2" gives the values
// 1, an empty text and 2, but an empty last piece is dropped: "a=1," gives 1 alone. Without an
// equals sign the whole line is the name, commas included.
void CResStore::ParseResourceListLine(const std::wstring& line, SResData& entry) {
  entry.identity.SetEscapedName(nullptr);
  // While the identity has no name a token becomes its name, afterwards a value.
  auto take = [&](const std::wstring& token) {
    const std::wstring t = TrimBlanks(token, L" \t");
    if (entry.identity.escapedName.empty()) {
      entry.identity.SetEscapedName(t.c_str());
    } else {
      entry.values.push_back(t);
    }
  };
  std::size_t start = 0;
  const std::size_t eq = line.find(L'=');
  if (eq == std::wstring::npos) {
    if (!line.empty()) take(line);
    return;
  }
  take(line.substr(0, eq));
  start = eq + 1;
  for (;;) {
    const std::size_t comma = line.find(L',', start);
    if (comma == std::wstring::npos) {
      if (start < line.size()) take(line.substr(start));
      return;
    }
    take(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Appends one entry for each non-empty line and answers how many were added. Type and profile are
// stamped on from the arguments, since ParseResourceListLine sets neither.
int CResStore::ParseResourceList(const std::wstring& reply, std::vector<SResData>& list,
                                 int resourceType, int profile, int kind) {
  std::wstring rest = reply;
  // An adaptor reply is read from its first character. Any other must hold endHeaderMark, whose 13
  // characters are stepped over with all before them; a reply without it, such as the empty text
  // after a failed request, adds nothing.
  if (kind != TRANSPORT_I5_ADAPTOR) {
    const std::size_t mark = reply.find(L"endHeaderMark");
    if (mark == std::wstring::npos) return 0;
    rest = reply.substr(mark + 13);
  }
  int added = 0;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find_first_of(L"\r\n", start);
    const std::wstring line = TrimBlanks(
        rest.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start), L"\r\n");
    if (!line.empty()) {
      SResData entry;
      entry.identity.scope = profile;
      entry.resourceType = resourceType;
      ParseResourceListLine(line, entry);
      list.push_back(entry);
      ++added;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return added;
}

// Drops the system entry where a private one has the same name in any case and equal qualifiers.
// Sorting first is required, as only neighbours are compared, and it leaves the caller's list in a
// new order. Group entries neither hide others nor are hidden.
void CResStore::RemoveShadowedSystemEntries(std::vector<SResData>& list) {
  std::sort(list.begin(), list.end(), ResDataLess);
  for (std::size_t i = 0; i + 1 < list.size();) {
    SResData& a = list[i];
    SResData& b = list[i + 1];
    const bool shadow = EqualNoCase(a.identity.escapedName, b.identity.escapedName) &&
                        a.identity.scope != b.identity.scope &&
                        a.identity.further2 == b.identity.further2 &&
                        a.identity.further1 == b.identity.further1;
    const bool pair =
        (a.identity.scope == Config::PROFILE_SYSTEM &&
         b.identity.scope == Config::PROFILE_PRIVATE) ||
        (b.identity.scope == Config::PROFILE_SYSTEM && a.identity.scope == Config::PROFILE_PRIVATE);
    if (shadow && pair) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(
                                    a.identity.scope == Config::PROFILE_SYSTEM ? i : i + 1));
      // The index stays: the survivor has a new neighbour now and must be compared with that as
      // well.
      continue;
    }
    ++i;
  }
}

int CResStore::LoadList(int resourceType, const wchar_t* attributes, std::vector<SResData>& list,
                        int profile) {
  return GetList(resourceType, attributes, list, L"LoadList", profile);
}

// The query takes the place of the attribute list. GetList accepts several lines there for type 8
// only, so a layout query from the functions below needs that type.
int CResStore::GetRecommended(int resourceType, const std::wstring& query,
                              std::vector<SResData>& list) {
  return GetList(resourceType, query.c_str(), list, L"GetRecommended", Config::PROFILE_ANY);
}

// Appends the resources found and answers the full size of list, earlier entries included. The
// local path writes what it finds in the form of a server reply, so ParseResourceList reads both.
// Refusals and exceptions caught here are only traced, so the answer does not tell them from an
// empty result.
int CResStore::GetList(int resourceType, const wchar_t* attributes, std::vector<SResData>& list,
                       const std::wstring& action, int profile) {
  // PROFILE_NONE loads the system profile and then cleans the whole list, so private entries the
  // caller put there beforehand hide their system twins.
  if (profile == Config::PROFILE_NONE) {
    GetList(resourceType, attributes, list, action, Config::PROFILE_SYSTEM);
    RemoveShadowedSystemEntries(list);
    return static_cast<int>(list.size());
  }
  const std::wstring attributeText = attributes ? attributes : L"";
  // Type 8 sends query lines; a line that would name a header key of its own is refused.
  if (resourceType == 8 && attributes) {
    if (attributeText.find(L'\r') != std::wstring::npos) {
      DebugTrace(L"CResStore::_GetList(): refused a query holding CR\n");
      return static_cast<int>(list.size());
    }
    // The start of the text and the place after each LF together cover every line start, as CR was
    // refused above. A second line Action=Delete is refused; MyAction=1 passes.
    for (const wchar_t* key :
         {L"ResourceType=", L"Action=", L"ProfileType=", L"ResourceName=", L"ListAttributes="})
      if (attributeText.rfind(key, 0) == 0 ||
          attributeText.find(std::wstring(L"\n") + key) != std::wstring::npos) {
        DebugTrace(L"CResStore::_GetList(): refused a query naming a header key\n");
        return static_cast<int>(list.size());
      }
  } else if (HoldsLineBreak(attributeText)) {
    DebugTrace(L"CResStore::_GetList(): refused an attribute list holding a line break\n");
    return static_cast<int>(list.size());
  }
  const std::wstring typeName = Config::ResourceKindName(resourceType);
  try {
    SServerZavazuInfo info = GetLoadCtrl();
    if (IsServerResourceKind(info.transportKind)) {
      info.resourceType = resourceType;
      info.transportKind = ListKind(info.transportKind, GetWebSecurityLevel());
      std::wstring text = L"ResourceType=" + typeName + L"\nAction=" + action + L"\nProfileType=" +
                          ProfileText(profile) + L"\n";
      if (attributes) {
        if (resourceType == 8)
          text += attributeText + L"\n";
        else
          text += L"ListAttributes=" + attributeText + L"\n";
      }
      if (resourceType == 32) info.lastText = L"color_tables";
      CCacheHold hold(info);
      const std::wstring reply = ExecuteGetRes(text, hold.Get());
      ParseResourceList(reply, list, resourceType, profile, info.transportKind);
    } else {
      namespace fs = std::filesystem;
      const std::wstring folder = GetLocalResourceFolder();
      std::vector<std::wstring> names;
      for (std::size_t p = 0; p <= attributeText.size();) {
        std::size_t e = attributeText.find(L',', p);
        if (e == std::wstring::npos) e = attributeText.size();
        const std::wstring n = attributeText.substr(p, e - p);
        if (!n.empty()) names.push_back(n);
        p = e + 1;
      }
      std::wstring reply = L"endHeaderMark";
      // With the error code, a folder that cannot be opened gives an empty list instead of an
      // exception. Only regular files count whose extension is the type name and whose own name
      // does not begin with a dot.
      std::error_code ec;
      std::vector<fs::path> files;
      if (!folder.empty() && !typeName.empty())
        for (const auto& entry : fs::directory_iterator(fs::path(folder), ec))
          if (entry.is_regular_file(ec) && entry.path().extension().wstring() == L"." + typeName &&
              entry.path().filename().wstring()[0] != L'.')
            files.push_back(entry.path());
      // Directory order is unspecified, so sorting keeps the result steady between calls.
      std::sort(files.begin(), files.end());
      for (const fs::path& path : files) {
        CConfigFileLoader file;
        if (!file.LoadControlFile(path.wstring(), false, true)) continue;
        reply += L"\r\n" + path.wstring() + L"=" + LocalAttributes(file, names);
      }
      ParseResourceList(reply, list, resourceType, profile, info.transportKind);
    }
  } catch (CBaseException& e) {
    DebugTrace(L"Description = %s\n", e.GetDescription().c_str());
  } catch (const std::exception& e) {
    DebugTrace(L"Description = %s\n", plat::Utf8ToWide(e.what()).c_str());
  } catch (...) {
    DebugTrace(L"%s std::string Exception caught in %s", L"", L"CResStore::_GetList");
  }
  return static_cast<int>(list.size());
}

// Removes one resource, by request or from the local folder. For a local file true means that a
// file was removed; for a server it means that the request ended without an exception, as the
// reply is not read.
bool CResStore::DeleteResource(const std::wstring& name, int resourceType, int profile) {
  if (name.empty() || HoldsLineBreak(name)) {
    DebugTrace(L"CResStore::DeleteResource(): refused a name holding a line break\n");
    return false;
  }
  SServerZavazuInfo info = GetLoadCtrl();
  if (!IsServerResourceKind(info.transportKind)) {
    // The name is tried as given; the type's extension is added only when no such file exists and
    // the name does not end with it already.
    std::wstring path = ResolveLocalResourcePath(name);
    const std::wstring ext = L"." + Config::ResourceKindName(resourceType);
    if (!path.empty() && !std::filesystem::exists(path) && path.size() >= ext.size() &&
        path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
      path += ext;
    std::error_code ec;
    return !path.empty() && std::filesystem::remove(path, ec);
  }
  info.resourceType = resourceType;
  info.transportKind = DeleteKind(info.transportKind, GetWebSecurityLevel());
  const std::wstring text = L"ResourceType=" + Config::ResourceKindName(resourceType) +
                            L"\nAction=Delete\nProfileType=" + ProfileText(profile) +
                            L"\nResourceName=" + name + L"\n";
  try {
    CCacheHold hold(info);
    if (!hold.Get()) return false;
    ExecuteResourceRequest(hold.Get(), text);
    return true;
  } catch (CBaseException& e) {
    CReportError report;
    report.SetError(e);
    report.AddContext(L"ExecuteGetRes() failed. Command: %s.", text.c_str());
  } catch (...) {
  }
  return false;
}

// Answers 1 when the name is refused or nothing could be read, otherwise what LoadFromControlText
// answers. A local file is parsed and written back with SaveToText, so both sources reach the
// protocol as control text.
int CResStore::LoadHangingProtocolResource(const std::wstring& name, CHangingProtocol& protocol) {
  if (HoldsLineBreak(name)) {
    DebugTrace(L"CResStore::LoadHangingProtocolResource(): refused a name holding a line break\n");
    return 1;
  }
  SServerZavazuInfo info = GetLoadCtrl();
  std::wstring reply;
  if (IsServerResourceKind(info.transportKind)) {
    info.resourceType = 36;
    info.transportKind = ListKind(info.transportKind, GetWebSecurityLevel());
    CCacheHold hold(info);
    reply = ExecuteGetRes(
        L"ResourceType=hang_prtcl\nAction=LoadByName\nProfileType=\nResourceName=" + name + L"\n",
        hold.Get());
    // A reply of the HTTP form begins with its result line.
    if (reply.rfind(L"ResultCode=", 0) == 0) {
      // A reply of nothing but its result line becomes empty here and is answered with 1 below.
      const std::size_t nl = reply.find(L'\n');
      reply = nl == std::wstring::npos ? std::wstring() : reply.substr(nl + 1);
    }
  } else {
    std::wstring path = ResolveLocalResourcePath(name);
    if (!path.empty() && !std::filesystem::exists(path)) path += L".hang_prtcl";
    CConfigFileLoader file;
    if (!path.empty() && file.LoadControlFile(path, false, true)) reply = file.SaveToText();
  }
  if (reply.empty()) return 1;
  return protocol.LoadFromControlText(reply);
}

// Fetches the document types with a getconfig command instead of a resource request. True needs at
// least one type; a missing [GENERAL] mark, an empty list and an exception all give false.
bool CResStore::GetDocTypes(std::vector<std::wstring>& types) {
  types.clear();
  CReportError report;
  try {
    SServerZavazuInfo info = GetLoadCtrl();
    info.transportKind = DocTypesKind(info.transportKind, GetWebSecurityLevel());
    CRequestUrl url;
    url.SetParam(L"Command", L"GetDocTypes");
    info.objectName = L"getconfig" + info.sessionQuery + url.GetUrl();
    info.requestType = 24;
    info.requestName = L"getconfig";
    CCacheHold hold(info);
    if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
    std::vector<std::uint8_t> bytes;
    hold.Get()->Request(L"", bytes);
    const std::wstring text = TrimBlanks(plat::Utf8ToWide(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    const std::size_t mark = text.find(L"[GENERAL]");
    if (mark == std::wstring::npos) return false;
    // The mark is 9 characters long. Each type after it has to end with a semicolon: "CT; MR;"
    // gives CT and MR, and text behind the last semicolon is not taken.
    std::wstring rest = text.substr(mark + 9);
    for (std::size_t semi = rest.find(L';'); semi != std::wstring::npos; semi = rest.find(L';')) {
      types.push_back(TrimBlanks(rest.substr(0, semi)));
      rest.erase(0, semi + 1);
    }
  } catch (CBaseException& e) {
    report.SetError(e);
    report.AddContext(L"CResStore::GetDocTypes() failed.");
    return false;
  } catch (...) {
    report.Error(0);
    return false;
  }
  return !types.empty();
}

// Stores a text under a name, through a SaveByName request or in the local folder. The name must
// not hold a line break, since it stands in the request's header; the text may, as it follows
// endHeaderMark.
bool CResStore::SaveResourceText(const std::wstring& name, int resourceType, int profile,
                                 const std::wstring& text) {
  if (name.empty() || HoldsLineBreak(name)) return false;
  SServerZavazuInfo info = GetLoadCtrl();
  if (!IsServerResourceKind(info.transportKind)) {
    namespace fs = std::filesystem;
    std::wstring path = ResolveLocalResourcePath(name);
    if (path.empty()) return false;
    const std::wstring ext = L"." + Config::ResourceKindName(resourceType);
    if (fs::path(path).extension().wstring() != ext) path += ext;
    const fs::path target(path);
    // The temporary file lies in the target's own folder, so the rename stays on one volume. Its
    // .tmp extension keeps it out of GetList's listing.
    const fs::path temp = target.parent_path() / (L"." + target.filename().wstring() + L".tmp");
    {
      // The enclosing block closes the stream before the rename. Binary mode keeps line ends as
      // they are, and the flush brings write errors to light while the old file is still
      // untouched.
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      const std::string bytes = plat::WideToUtf8(text);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
  }
  info.resourceType = resourceType;
  info.transportKind = ListKind(info.transportKind, GetWebSecurityLevel());
  const std::wstring request = L"ResourceType=" + Config::ResourceKindName(resourceType) +
                               L"\nAction=SaveByName\nProfileType=" + ProfileText(profile) +
                               L"\nResourceName=" + name + L"\nendHeaderMark\n" + text;
  try {
    CCacheHold hold(info);
    if (!hold.Get()) return false;
    const std::string reply = ExecuteResourceRequest(hold.Get(), request);
    return reply.rfind("ResultCode=0", 0) == 0 || info.transportKind != TRANSPORT_HTTP;
  } catch (CBaseException& e) {
    CReportError report;
    report.SetError(e);
  } catch (...) {
  }
  return false;
}

// ---- Switches.

bool CResStore::GetExcludeAllZeroImageStudies() {
  return CReplyOptions::Get().excludeAllZeroImageStudies;
}
bool CResStore::GetExcludeCancelledZeroImageStudies() {
  return CReplyOptions::Get().excludeCancelledZeroImageStudies;
}
bool CResStore::GetExcludeNonCancelledZeroImageStudies() {
  return CReplyOptions::Get().excludeNonCancelledZeroImageStudies;
}
// Sets the three switches under one hold of OptionLock, so they change together for other code
// that takes it.
void CResStore::SetStudyFilterOptions(bool all, bool cancelled, bool nonCancelled) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  SReplyOptions& o = CReplyOptions::Options();
  o.excludeAllZeroImageStudies = all;
  o.excludeCancelledZeroImageStudies = cancelled;
  o.excludeNonCancelledZeroImageStudies = nonCancelled;
}
bool CResStore::GetOfflineFetchEnabled() {
  return CReplyOptions::Get().offlineFetchEnabled;
}
void CResStore::SetOfflineFetchEnabled(bool on) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().offlineFetchEnabled = on;
}
int CResStore::GetMoveTimeout() {
  return CReplyOptions::Get().moveTimeout;
}
void CResStore::SetMoveTimeout(int seconds) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().moveTimeout = seconds;
}
std::wstring CResStore::GetUniqueDeviceIdentifier() {
  return CReplyOptions::Get().uniqueDeviceIdentifier;
}
void CResStore::SetUniqueDeviceIdentifier(const std::wstring& udi) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().uniqueDeviceIdentifier = udi;
}
bool CResStore::GetNavigatorSpecialPaging() {
  return CReplyOptions::Get().navigatorSpecialPaging;
}
void CResStore::SetNavigatorSpecialPaging(bool on) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().navigatorSpecialPaging = on;
}
bool CResStore::IsSaveGspsAsDicom() {
  return CReplyOptions::Get().saveGspsAsDicom;
}
bool CResStore::IsSaveGspsAsPs() {
  return CReplyOptions::Get().saveGspsAsPs;
}
bool CResStore::IsSaveKinAsDicom() {
  return CReplyOptions::Get().saveKinAsDicom;
}
bool CResStore::IsSaveKinAsPs() {
  return CReplyOptions::Get().saveKinAsPs;
}
void CResStore::SetSaveGspsAsDicom(bool on) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().saveGspsAsDicom = on;
}
void CResStore::SetSaveKinAsDicom(bool on) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().saveKinAsDicom = on;
}

// Reads one of two entries into its pair of switches; other keys, and a key the section lacks,
// change nothing. The value is cut at slashes and matched by exact case: DICOM/PS turns both on,
// DICOM alone turns PS off, and a value with neither word turns both off.
void CResStore::ApplyDicomSaveOption(CControlSectionModel& section, const std::wstring& key) {
  const bool gsps = key == L"Save GSPS";
  if (!gsps && key != L"Save KIN") return;
  const auto value = section.GetData(key);
  if (!value) return;
  bool dicom = false, ps = false;
  for (std::size_t p = 0; p <= value->size();) {
    std::size_t e = value->find(L'/', p);
    if (e == std::wstring::npos) e = value->size();
    const std::wstring token = value->substr(p, e - p);
    dicom = dicom || token == L"DICOM";
    ps = ps || token == L"PS";
    p = e + 1;
  }
  // For GSPS alone, the environment variable overrides the PS half when it is set: 1 turns it on,
  // 0 or text that is no number turns it off. The DICOM half still follows the section.
  if (gsps) {
    std::wstring env;
    if (plat::GetEnv(L"ZOR_SAVE_GSPS_INI", env)) ps = std::wcstol(env.c_str(), nullptr, 10) != 0;
  }
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  SReplyOptions& o = CReplyOptions::Options();
  (gsps ? o.saveGspsAsDicom : o.saveKinAsDicom) = dicom;
  (gsps ? o.saveGspsAsPs : o.saveKinAsPs) = ps;
}

void CResStore::ApplyShpOptions(CControlSectionModel& section) {
  // These setters take OptionLock themselves, so they run before this method takes it.
  if (const auto list = section.GetData(L"Smart HPs")) SetSmartHangingProtocols(*list);
  if (const auto grouping = section.GetData(L"SRP Grouping")) SetSrpGrouping(*grouping);
  const bool site = section.GetBoolData(L"SHP Site Enabled", false);
  const bool modality = section.GetBoolData(L"SHP Modality Enabled", false);
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  SReplyOptions& o = CReplyOptions::Options();
  // One-way: a true entry turns the switch on, but a false or missing one does not turn it off.
  if (site) o.shpSiteEnabled = true;
  if (modality) o.shpModalityEnabled = true;
}

bool CResStore::IsSmartHangingProtocolEnabled() {
  return CReplyOptions::IsSmartHangingProtocolEnabled();
}
std::wstring CResStore::GetSmartHangingProtocols() {
  return CReplyOptions::Get().smartHangingProtocols;
}
void CResStore::SetSmartHangingProtocols(const std::wstring& list) {
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().smartHangingProtocols = list;
}
// Appends to out without clearing it, so a caller that reuses its vector has to empty it first.
void CResStore::GetSrpGrouping(std::vector<int>& out) {
  const std::vector<int> list = CReplyOptions::Get().srpGrouping;
  out.insert(out.end(), list.begin(), list.end());
}
// Pieces without digits become 0, so positions are kept: "1,,3" gives 1, 0, 3, and an empty text
// gives a single 0. The list is built before the lock is taken, which keeps the hold short.
void CResStore::SetSrpGrouping(const std::wstring& text) {
  std::vector<int> list;
  for (std::size_t p = 0; p <= text.size();) {
    std::size_t e = text.find(L',', p);
    if (e == std::wstring::npos) e = text.size();
    list.push_back(static_cast<int>(std::wcstol(text.substr(p, e - p).c_str(), nullptr, 10)));
    p = e + 1;
  }
  CLock hold(&CReplyOptions::OptionLock(), 60000);
  CReplyOptions::Options().srpGrouping = list;
}
bool CResStore::IsVipStudyOpen() {
  return g_vip.load();
}
void CResStore::MarkVipStudyOpen() {
  g_vip.store(true);
}
bool CResStore::IsApplicationClosing() {
  return g_closing.load();
}
// Sets the flag and answers its earlier value in one atomic step, so of several callers exactly
// one gets false.
bool CResStore::MarkApplicationClosing() {
  return g_closing.exchange(true);
}

// With omit the lines stay and only their numbers become 0: 1920, 1080 and 2 are then sent as 0, 0
// and 0.
std::wstring CResStore::FormatStartupLayoutQuery(int x, int y, int configuration, bool omit) {
  if (omit) x = y = configuration = 0;
  return plat::Format(L"ScreenSizeX=%d\nScreenSizeY=%d\nMonitorConfiguration=%d\nCompareMode=0\n",
                      x, y, configuration);
}

std::wstring CResStore::FormatMatchingString(const std::wstring& text) {
  return text.empty() ? std::wstring() : L"MatchingString=" + text + L"\n";
}

// Without a study, SeriesNumber is written only when it is not 0; with one it is written even as
// 0, beside modality and description. Each line ends with LF, so further parts can follow
// directly.
std::wstring CResStore::FormatSeriesMatchQuery(const std::wstring& modality, int seriesNumber,
                                               const std::wstring& description, bool withStudy) {
  if (!withStudy)
    return L"ScannerGroup=\n" +
           (seriesNumber ? plat::Format(L"SeriesNumber=%d\n", seriesNumber) : std::wstring());
  return L"StudyModality=" + modality + plat::Format(L"\nSeriesNumber=%d\n", seriesNumber) +
         L"ScannerGroup=\nStudyDescription=" + description + L"\n";
}

// ---- Prior-study lookups.

namespace {

// s = 2 gives 3, s = 1 gives 2, else 6 stays and the rest becomes 2; a kind 3 stays.
int ZavazuionKind(int k, int s) {
  if (s == 2 || k == TRANSPORT_HTTPS) return TRANSPORT_HTTPS;
  if (s == 1) return TRANSPORT_HTTP;
  return k == TRANSPORT_I5_ADAPTOR ? k : TRANSPORT_HTTP;
}
// s = 1 or 2 gives 3, else 6 stays and the rest becomes 2; a kind 3 stays.
int UidKind(int k, int s) {
  if (s == 1 || s == 2 || k == TRANSPORT_HTTPS) return TRANSPORT_HTTPS;
  return k == TRANSPORT_I5_ADAPTOR ? k : TRANSPORT_HTTP;
}

// Loads a session only if the given settings have none; a failed load is traced and the lookup
// goes on. The info passed in is not updated.
void EnsureSession(const SServerZavazuInfo& info) {
  if (!info.sessionQuery.empty()) return;
  if (!s_session_info.LoadFromServer())
    DebugTrace(L"Unable to load session from server -- continuing anyway\n");
}

std::wstring TrimRight(std::wstring text) {
  while (!text.empty() && std::iswspace(text.back())) text.pop_back();
  return text;
}

// Keeps empty pieces, so "a;;b" gives three and an empty text gives one; callers have to test for
// them.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> out;
  for (std::size_t p = 0; p <= text.size();) {
    std::size_t e = text.find(separator, p);
    if (e == std::wstring::npos) e = text.size();
    out.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// If the text cannot be unescaped the raw text is used, so one bad id does not end the reading of
// a whole reply.
std::wstring Unescape(const std::wstring& text) {
  try {
    return UnescapeArgumentText(text);
  } catch (const std::wstring&) {
    return text;
  }
}

// Sends the command text and reads the reply as a control file; false on an empty reply.
bool GetPriorsReply(SServerZavazuInfo info, const std::wstring& command, CConfigFileLoader& file) {
  info.objectName = command;
  info.requestType = 24;
  info.requestName = L"getpriors";
  CCacheHold hold(info);
  // Callers run this inside a try block, where the exception becomes a reported error.
  if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
  std::vector<std::uint8_t> bytes;
  hold.Get()->Request(L"", bytes);
  if (bytes.empty()) return false;
  const std::wstring text =
      plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return file.LoadControlStream(text, false);
}

// Finds the id without regard to case and updates its state in place, so a repeated id adds no
// second entry. With append false an unknown id is ignored.
void Upsert(std::vector<CResStore::SGetPriorsParams::SStudy>& list, const std::wstring& id,
            int state, bool append) {
  if (id.empty()) return;
  for (auto& s : list)
    if (EqualNoCase(s.studyId, id)) {
      s.archiveState = state;
      return;
    }
  if (append) list.push_back({id, state});
}

// The single lookups: NCD of RESULT#1 split at the separator, or empty.
std::vector<std::wstring> SingleLookup(const std::wstring& command, const SServerZavazuInfo& info,
                                       wchar_t separator, const wchar_t* context,
                                       const std::wstring& value, unsigned failureText) {
  // A missing RESULT#1 section or NCD entry gives an empty list without a warning; only an
  // exception is reported, with the looked-up value as context.
  std::vector<std::wstring> ids;
  CReportError report;
  try {
    CConfigFileLoader file;
    if (GetPriorsReply(info, command, file))
      if (CBasicControlSection* s = file.FindSection(L"RESULT#1"))
        if (const auto ncd = s->GetData(L"NCD"))
          for (const std::wstring& piece : Split(TrimRight(*ncd), separator))
            if (!piece.empty()) ids.push_back(piece);
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (report.HasError()) {
    report.AddContext(context, value.c_str());
    report.ShowWarning(L"%ls", CTransEngine::GetInstance()->LoadString(failureText).c_str());
  }
  return ids;
}

}  // namespace

std::vector<std::wstring> CResStore::ZavazuionNumber2StudyId(const std::wstring& number) {
  SServerZavazuInfo info = GetLoadCtrl();
  EnsureSession(info);
  // Fetched again because the first copy was taken before EnsureSession and cannot show a session
  // loaded there.
  info = GetLoadCtrl();
  info.transportKind = ZavazuionKind(info.transportKind, GetWebSecurityLevel());
  const std::wstring command =
      L"getpriors" + plat::Format(L"%ls%ls=%ls&%ls=%ls", info.sessionQuery.c_str(), L"zavazuion",
                                  EscapeArgumentText(number).c_str(), L"action", L"NCD");
  return SingleLookup(command, info, L';',
                      L"CResStore::ZavazuionNumber2StudyId() failed. Zavazuion Number: %s.", number,
                      31126);
}

// Unlike ZavazuionNumber2StudyId, sends the exid value found in imageServlet instead of the
// session query, goes to HTTPS at level 1 too, and splits the ids at commas, not semicolons.
std::vector<std::wstring> CResStore::StudyInstanceUID2StudyId(const std::wstring& uid) {
  SServerZavazuInfo info = GetLoadCtrl();
  EnsureSession(info);
  info = GetLoadCtrl();
  info.transportKind = UidKind(info.transportKind, GetWebSecurityLevel());
  std::wstring exid;
  const std::size_t at = info.imageServlet.find(L"exid=");
  if (at != std::wstring::npos) {
    // The value runs to the next ampersand or the end. In x?exid=AB&y=1 the key is at 2 and the
    // ampersand at 9, so 9 - 2 - 5 = 2 characters are taken. Without the key exid stays empty.
    const std::size_t end = info.imageServlet.find(L'&', at + 5);
    exid = info.imageServlet.substr(at + 5,
                                    end == std::wstring::npos ? std::wstring::npos : end - at - 5);
  }
  CRequestUrl url;
  url.SetParam(L"exid", exid);
  url.SetParam(L"studyuid", EscapeArgumentText(uid));
  url.SetParam(L"action", L"NCD");
  const std::wstring command = L"getpriors?" + std::wstring(url.GetUrl());
  return SingleLookup(command, info, L',',
                      L"CResStore::StudyInstanceUID2StudyId() failed. Study Instance UID: %s.", uid,
                      31164);
}

// Asks for study ids, priors and archive states of several studies in one command and merges the
// answer into params. idKind tells what params.ids holds: 0 study ids, 1 zavazuion numbers, 2
// study instance UIDs. With no ids there is nothing to ask, which counts as success.
bool CResStore::Acc2NCDPriors(SGetPriorsParams& params) {
  std::wstring joined;
  for (const std::wstring& id : params.ids) {
    if (!joined.empty()) joined += L",";
    joined += EscapeArgumentText(id);
  }
  if (joined.empty()) return true;
  // Values holding a line break never reach the request.
  for (const std::wstring& id : params.ids)
    if (HoldsLineBreak(id)) {
      DebugTrace(L"CResStore::Acc2NCDPriors(): refused an id holding a line break\n");
      return false;
    }
  const int kind = params.idKind;
  const bool askIds = kind != 0;  // unknown kinds are sent as study ids but ask for ids back
  CRequestUrl url;
  url.SetParam(kind == 1 ? L"zavazuion" : kind == 2 ? L"studyuid" : L"ncd", joined);
  // Known study ids are entered with state 1 before the request, since the reply is not asked to
  // name them; the states read below then find entries to update.
  if (kind == 0)
    for (const std::wstring& id : params.ids) Upsert(params.studies, id, 1, true);
  // Builds the comma-joined action list: kind 1 with priors but without archive status gives
  // NCD,APRIORS.
  std::wstring action;
  auto add = [&action](const wchar_t* a) {
    action += (action.empty() ? L"" : L",") + std::wstring(a);
  };
  if (kind != 0) add(L"NCD");
  if (params.wantPriors) add(L"APRIORS");
  if (params.wantArchiveStatus) add(L"ARCHIVE_STATUS");
  url.SetParam(L"action", action);
  const std::wstring parameters = url.GetUrl();
  DebugTrace(L"CResStore::Acc2NCDPriors(): %s\n", parameters.c_str());
  // The request base is taken from the locked copy of the settings.
  SServerZavazuInfo info = GetLoadCtrl();
  info.transportKind = ZavazuionKind(info.transportKind, GetWebSecurityLevel());
  const std::wstring command = L"getpriors" + info.sessionQuery + parameters;

  CReportError report;
  bool found = false, lastHadNcd = false;
  try {
    CConfigFileLoader file;
    if (GetPriorsReply(info, command, file)) {
      // The first missing number ends the loop, so RESULT#3 is not read when RESULT#2 is absent.
      for (int n = 1;; ++n) {
        CBasicControlSection* s = file.FindSection(plat::Format(L"RESULT#%d", n));
        if (!s) break;
        found = true;
        std::wstring ncd, priors, status;
        // Reset for each section, so after the loop it tells about the last one only.
        lastHadNcd = false;
        if (askIds) {
          if (const auto v = s->GetData(L"NCD")) {
            ncd = TrimRight(Unescape(*v));
            lastHadNcd = true;
          } else {
            found = false;
          }
        }
        if (params.wantPriors) priors = TrimRight(s->GetData(L"APRIORS", L""));
        if (params.wantArchiveStatus) status = TrimRight(s->GetData(L"ARCHIVE_STATUS", L""));
        // States have to be read before fill looks them up. Append is false here: a state alone
        // brings no study into either list, it only updates entries already there and is kept in
        // params.states for the others.
        for (const std::wstring& pair : Split(status, L';')) {
          const std::size_t eq = pair.find(L'=');
          if (eq == std::wstring::npos) continue;
          const std::wstring id = Unescape(pair.substr(0, eq));
          const std::wstring state = pair.substr(eq + 1);
          if (id.empty() || state.empty()) continue;
          const int decoded = DecodeArchiveState(
              static_cast<std::int32_t>(std::wcstol(state.c_str(), nullptr, 10)));
          params.states[id] = decoded;
          Upsert(params.studies, id, decoded, false);
          Upsert(params.priors, id, decoded, false);
        }
        auto fill = [&](const std::wstring& text, std::vector<SGetPriorsParams::SStudy>& list) {
          for (const std::wstring& piece : Split(text, L';')) {
            if (piece.empty()) continue;
            const std::wstring id = Unescape(piece);
            // An id without a known state gets 1: with NCD A;B and a status for A alone, A
            // receives its decoded state and B gets 1.
            const auto it = params.states.find(id);
            Upsert(list, id, it == params.states.end() ? 1 : it->second, true);
          }
        };
        fill(ncd, params.studies);
        fill(priors, params.priors);
      }
    }
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  // Kind 0 needs a RESULT section and no error. For other kinds an NCD entry in the last section,
  // or any study or prior in params, is enough even if an error came up, which is still reported
  // below. With nothing found, error 8 is set unless another is there already.
  bool result;
  if (kind == 0)
    result = found && !report.HasError();
  else if (lastHadNcd || !params.studies.empty() || !params.priors.empty())
    result = true;
  else {
    if (!report.HasError()) report.Error(8);
    result = false;
  }
  if (report.HasError()) {
    report.AddContext(L"CResStore::Acc2NCDPriors() failed. Study ID: %s.", joined.c_str());
    if (params.reportFailures)
      report.ShowWarning(L"%ls", CTransEngine::GetInstance()->LoadString(31126).c_str());
  }
  return result;
}

// Puts several resources into one request, names joined by commas. A shared scope is sent once, or
// left out if it is none of the three named profiles; if scopes differ, one number per name is
// sent in the same order.
std::wstring CResStore::FormatMultiResourceRequest(const std::vector<Config::SResourceId>& list,
                                                   int resourceType, bool save) {
  if (list.empty()) return std::wstring();
  std::wstring names, profiles;
  bool differ = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) {
      names += L",";
      profiles += L",";
      differ = differ || list[i].scope != list[i - 1].scope;
    }
    names += list[i].escapedName;
    profiles += std::to_wstring(list[i].scope);
  }
  const int first = list.front().scope;
  const bool named = first == Config::PROFILE_SYSTEM || first == Config::PROFILE_PRIVATE ||
                     first == Config::PROFILE_GROUP;
  return FormatResourceRequest(Config::ResourceKindName(resourceType), save,
                               differ  ? profiles
                               : named ? std::to_wstring(first)
                                       : std::wstring(),
                               names);
}

// Sets the name the current source expects: the bare name for a server, folder/name.type for local
// files. Without a local folder only the file name is left. The file is not looked for.
void CResStore::SetResourcePath(const std::wstring& name, Config::SResourceId& identity,
                                int resourceType) {
  if (IsServerResourceKind(GetLoadCtrl().transportKind)) {
    identity.name = name;
    return;
  }
  const std::wstring type = Config::ResourceKindName(resourceType);
  const std::wstring file = name + (type.empty() ? std::wstring() : L"." + type);
  const std::wstring folder = GetLocalResourceFolder();
  identity.name = folder.empty() ? file : folder + L"/" + file;
}

bool CResStore::LoadResource(int resourceType, Config::CSerializableResource& resource) {
  SServerZavazuInfo info = GetLoadCtrl();
  info.resourceType = resourceType;
  CCachedControlFileLoader loader(info);
  const Config::SResourceId* id = resource.GetIdentity();
  const std::wstring request =
      IsServerResourceKind(info.transportKind)
          ? FormatResourceRequestForType(resourceType, false, id->scope, id->escapedName)
          : ResolveLocalResourcePath(id->escapedName);
  // ResolveLocalResourcePath gives empty text for a name it refuses; the line-break test covers
  // the server case, where the name already stands in the header lines but nothing has been sent.
  if (request.empty() || HoldsLineBreak(id->escapedName)) return false;
  return loader.LoadControlFile(request, false, false) && resource.Load(&loader);
}

// Fills the query from an envelope; null gives the short form without study lines. The description
// stays empty when the study or its info is missing.
std::wstring CResStore::FormatSeriesMatchQuery(const CStudyEnvelope* envelope, int seriesNumber) {
  if (!envelope) return FormatSeriesMatchQuery(std::wstring(), seriesNumber, std::wstring(), false);
  // A series number of 0 is replaced by the count of displayable series, less one if there is a
  // special series: 5 with a special one gives 4.
  const int n = seriesNumber != 0 ? seriesNumber
                                  : envelope->GetDisplayableSeriesCount() -
                                        (envelope->FindFirstSpecialSeries() ? 1 : 0);
  std::wstring description;
  if (CStudy* study = envelope->GetStudy())
    if (CStudyInfo* info = study->GetStudyInfo()) description = info->GetStudyDescription();
  return FormatSeriesMatchQuery(envelope->GetModalityText(), n, description, true);
}

namespace {
// SetProtocolScreen hands back the screen it replaces, so the current one is read by setting null
// and putting the answer straight back.
IProtocolScreen* InstalledScreen() {
  IProtocolScreen* screen = SetProtocolScreen(nullptr);
  SetProtocolScreen(screen);
  return screen;
}
}  // namespace

std::wstring CResStore::FormatCurrentScreenQuery(bool omit) {
  IProtocolScreen* screen = InstalledScreen();
  const plat::ui::Size size = screen ? screen->GetDesktopSize() : plat::ui::Size{};
  return FormatStartupLayoutQuery(size.cx, size.cy, screen ? screen->GetMonitorConfiguration() : 0,
                                  omit);
}

// Unlike FormatCurrentScreenQuery, takes the size of the monitor area and the caller's
// configuration instead of the screen's own.
std::wstring CResStore::FormatScreenQueryForConfiguration(int configuration, bool omit) {
  IProtocolScreen* screen = InstalledScreen();
  const plat::ui::Size size = screen ? screen->GetMonitorAreaSize() : plat::ui::Size{};
  return FormatStartupLayoutQuery(size.cx, size.cy, configuration, omit);
}

// Each part ends with LF or is empty, so the three join without separators. omitScreen zeroes the
// screen numbers but keeps their lines.
std::wstring CResStore::FormatRecommendedLayoutQuery(const CStudyEnvelope* envelope,
                                                     int seriesNumber, const std::wstring& matching,
                                                     bool omitScreen) {
  return FormatSeriesMatchQuery(envelope, seriesNumber) + FormatCurrentScreenQuery(omitScreen) +
         FormatMatchingString(matching);
}

// The caller describes the screen, so the installed one is not asked and the numbers are sent as
// given.
std::wstring CResStore::FormatRecommendedLayoutQueryForScreen(const CStudyEnvelope* envelope,
                                                              int seriesNumber, int x, int y,
                                                              int configuration,
                                                              const std::wstring& matching) {
  return FormatSeriesMatchQuery(envelope, seriesNumber) +
         FormatStartupLayoutQuery(x, y, configuration, false) + FormatMatchingString(matching);
}
