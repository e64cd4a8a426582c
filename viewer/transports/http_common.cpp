/*
 * Builds and checks the texts of HTTP requests and picks the server, time-out and proxy for them.
 * LoadObjectText assembles an object text through JoinObject; MaskSecrets and CheckPasswordPolicy
 * scan such texts for key=value pairs and share one test for where a value ends. The transport
 * settings are the state kept here, behind a lock, and are handed out as copies. ProxyForUrl reads
 * the user's proxy configuration on each call and leaves the host test to IsHostBypassed.
 */
#include "viewer/transports/http_common.h"

#include <cwctype>
#include <mutex>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/net/proxy.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_info.h"
#include "viewer/cache/file_cache.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/foundation/imaging_helpers.h"

namespace {

// Guards g_settings: its caFile string must not be copied while another thread assigns it.
std::mutex g_settingsLock;
STransportSettings g_settings;

// Changes characters one for one, so a position found in the result fits the input too.
std::wstring Lower(const std::wstring& s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

bool IsKeyChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'_' || c == L'-';
}

// Matches parts of a name in any case, so "oldPassword" and "JSESSIONID" count as secret, while
// "exid" must be the whole key.
bool IsSecretKey(const std::wstring& key) {
  const std::wstring k = Lower(key);
  return k.find(L"pass") != std::wstring::npos || k.find(L"pwd") != std::wstring::npos ||
         k.find(L"login") != std::wstring::npos || k.find(L"session") != std::wstring::npos ||
         k == L"exid";
}

bool EndsValue(wchar_t c) {
  return c == L'&' || c == L';' || c == L'?' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' ||
         c == L'"' || c == L'\'' || c == L'<';
}

}  // namespace

STransportSettings GetTransportSettings() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return g_settings;
}

void SetTransportSettings(const STransportSettings& settings) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_settings = settings;
}

DWORD RequestTimeoutMs() {
  if (CCacheFactory* factory = CCacheFactory::Peek()) return factory->GetSettings()->requestTimeout;
  return 60000;
}

int GetServer(const SServerZavazuInfo& location, std::wstring& host) {
  const std::wstring& server = location.server;
  const std::size_t colon = server.find(L':');
  if (colon == std::wstring::npos) {
    host = server;
    return location.transportKind == TRANSPORT_HTTPS ? 443 : 80;
  }
  host = server.substr(0, colon);
  // Reading stops at the first character that is no digit: "host:8104/x" gives 8104. A colon with
  // no digit after it gives 0, not the scheme's default.
  int port = 0;
  for (std::size_t i = colon + 1; i < server.size() && server[i] >= L'0' && server[i] <= L'9'; ++i)
    port = port * 10 + (server[i] - L'0');
  return port;
}

SHttpLocation CombinedLocation(const SServerZavazuInfo& location, const SHttpLocation& extra) {
  SHttpLocation out = extra;
  // Overwrites the lines copied from `extra`, which are then appended again behind the
  // descriptor's.
  out.headerLines = location.headerLines;
  out.headerLines.insert(out.headerLines.end(), extra.headerLines.begin(), extra.headerLines.end());
  if (out.suffix.empty()) out.suffix = location.suffix;
  if (out.sessionId.empty()) out.sessionId = location.sessionId;
  if (out.requestName.empty()) out.requestName = location.requestName;
  // The flags are joined with "or", so a false in `extra` cannot switch off one the descriptor
  // sets.
  out.lockStudyView = extra.lockStudyView || location.lockStudyView;
  out.compressedReply = extra.compressedReply || location.compressedReply;
  out.forcePost = extra.forcePost || location.forcePost;
  return out;
}

std::wstring JoinObject(const std::wstring& pathBase, const std::wstring& name) {
  if (pathBase.empty()) return name;
  if (name.empty()) return pathBase;
  return pathBase + L"/" + name;
}

std::wstring LoadObjectText(IFileCache* cache, const SServerZavazuInfo& location,
                            const SHttpLocation& extra, CLayer* layer) {
  std::wstring text;
  if (!location.imageServlet.empty() || !location.resourceServlet.empty()) {
    text = location.requestType == REQUEST_IMAGE ? location.imageServlet : location.resourceServlet;
    // Adds the key for compression values 1 to 23, unless the servlet text already names one in
    // any letter case; a second key would contradict it.
    if (location.compression >= 1 && location.compression <= 23 &&
        Lower(text).find(L"compression=") == std::wstring::npos) {
      text += L"compression=" + cache->GetCompressionName(layer) + L"&";
    }
    // The request-type key ends in an open "=" because the record's name is appended right behind
    // it. Type 4 with servlet text "res?", path base "app", no compression and the name "17" gives
    // "app/res?patient=17".
    switch (location.requestType) {
      case 0: text += L"url="; break;
      case 2:
        text += extra.lockStudyView ? L"LockStudyView=false" : L"LockStudyView=true";
        text += L"&pid=" + std::to_wstring(plat::ProcessId()) + L"&study=";
        break;
      case 3: text += L"pseudo_study&study_ncd="; break;
      case 4: text += L"patient="; break;
      case 5: text += L"layout="; break;
      case 6:
      case 8: text += L"study_layout="; break;
      case 7: text += L"print_layout="; break;
      default: break;
    }
  }
  std::wstring object = JoinObject(location.pathBase, text);
  object += layer->GetFileInfo()->GetName();
  object += extra.suffix;
  const std::wstring mammo = MammoModeSetting::Instance().Get();
  if (mammo == L"Native") object += L"&MammoMode=" + mammo;
  return object;
}

std::wstring MaskSecrets(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != L'=') {
      out += text[i++];
      continue;
    }
    // Finds the key by walking back over what is already written. In "a=1&password=x" the walk
    // from the second "=" stops at "&" and yields "password".
    std::size_t k = out.size();
    while (k > 0 && IsKeyChar(out[k - 1])) --k;
    out += L'=';
    ++i;
    if (k < out.size() - 1 && IsSecretKey(out.substr(k, out.size() - 1 - k))) {
      // An "=" does not end a value, so "password=a=b" becomes "password=***" with nothing of the
      // value left over.
      std::size_t end = i;
      while (end < text.size() && !EndsValue(text[end])) ++end;
      if (end > i) out += L"***";
      i = end;
    }
  }
  return out;
}

void CheckPasswordPolicy(bool secure, const std::wstring& text) {
  if (secure || GetTransportSettings().allowPasswordOverHttp) return;
  const std::wstring lower = Lower(text);
  // Looks at each occurrence, since an empty one may come first: "password=&password=x" is refused
  // because of the second.
  for (std::size_t at = lower.find(L"password="); at != std::wstring::npos;
       at = lower.find(L"password=", at + 1)) {
    // 9 is the length of "password=", so v is the position of the value's first character.
    const std::size_t v = at + 9;
    if (v < lower.size() && !EndsValue(lower[v])) {
      throw CRuntimeException(static_cast<int>(ERROR_ACCESS_DENIED),
                              L"A password is not sent over plain HTTP (the settings do not "
                              L"allow it).\n");
    }
  }
}

void CheckPasswordPolicy(bool secure, const void* body, std::size_t size) {
  if (!body || size == 0) return;
  CheckPasswordPolicy(secure, Widen(std::string(static_cast<const char*>(body), size)));
}

bool IsHostBypassed(const std::string& url, const std::vector<std::string>& bypass) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of(":/", start);
  const std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::vector<std::string> entries;
  for (const std::string& e : bypass) {
    std::size_t a = 0;
    // The "<=" is safe for substr, which accepts a start equal to the size; the last step sets a
    // to size + 1 and ends the loop.
    while (a <= e.size()) {
      std::size_t b = e.find(';', a);
      if (b == std::string::npos) b = e.size();
      std::string part = e.substr(a, b - a);
      if (part == "<local>") {
        entries.push_back("localhost");
        entries.push_back("127.0.0.1");
      } else if (!part.empty()) {
        entries.push_back(part);
      }
      a = b + 1;
    }
  }
  for (const std::string& entry : entries) {
    if (entry.find('*') == std::string::npos) {
      if (host.compare(0, entry.size(), entry) == 0) return true;
      continue;
    }
    std::size_t pos = 0;
    bool first = true, ok = true;
    std::size_t a = 0;
    while (ok && a <= entry.size()) {
      std::size_t b = entry.find('*', a);
      if (b == std::string::npos) b = entry.size();
      const std::string part = entry.substr(a, b - a);
      // The part before the first "*" is tied to the host's beginning. For "*.example.org" that
      // part is empty and matches at once, then ".example.org" is searched from position 0.
      if (first) {
        ok = host.compare(0, part.size(), part) == 0;
        pos = part.size();
        first = false;
      } else if (!part.empty()) {
        const std::size_t found = host.find(part, pos);
        ok = found != std::string::npos;
        // Moves past the match so that the next part cannot overlap this one.
        if (ok) pos = found + part.size();
      }
      a = b + 1;
    }
    if (ok) return true;
  }
  return false;
}

std::string ProxyForUrl(const std::string& url) {
  const plat::ProxyConfig config = plat::ReadProxyConfig();
  const bool secure = url.compare(0, 8, "https://") == 0;
  const std::string& proxy = secure ? config.httpsProxy : config.httpProxy;
  if (proxy.empty() || IsHostBypassed(url, config.bypass)) return std::string();
  return proxy;
}

std::string Narrow(const std::wstring& text) { return plat::WideToUtf8(text); }

std::wstring Widen(const std::string& text) { return plat::Utf8ToWide(text); }
