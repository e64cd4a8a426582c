// What both HTTP transports share: their settings, the location values they read beside the
// server zavazu descriptor, the progress receiver of servlet commands, the server and object
// texts, the masking of secrets in traced texts and the proxy choice for a URL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "viewer/cache/server_info.h"

class CLayer;
class IFileCache;

// Process-wide settings of the transports (SetTransportSettings; the viewer fills them from
// its own settings at start).
struct STransportSettings {
  // Accept certificate errors on HTTPS (off: certificates and host names are verified).
  bool allowCertificateErrors = false;
  // Send a request that carries a password over plain HTTP (off: such a request is refused).
  bool allowPasswordOverHttp = false;
  // The largest reply accepted: an announced Content-Length above it fails the load, and a
  // body read whole stops there with an error.
  std::uint64_t maxReplyBytes = std::uint64_t{2} << 30;
  // A PEM file of further trusted certificates; empty: the system's store only.
  std::string caFile;
};

STransportSettings GetTransportSettings();
void SetTransportSettings(const STransportSettings& settings);

// Location values the transports read that the server zavazu descriptor does not carry.
struct SHttpLocation {
  std::vector<std::wstring> headerLines;  // "Name: value", added to every request
  std::wstring suffix;                    // appended to a file load's object text
  bool lockStudyView = false;             // request type 2: "LockStudyView=false"
  std::wstring sessionId;                 // sent as the cookie "JSESSIONID=..."
  bool compressedReply = false;           // POST bodies as "application/Kxzip"
  bool forcePost = false;                 // POST even without a body
  std::wstring requestName;               // names the request in traces
};

// The values of `extra` completed by those the descriptor carries: the descriptor's header
// lines come first; a text or flag of `extra` wins when it is set.
SHttpLocation CombinedLocation(const SServerZavazuInfo& location, const SHttpLocation& extra);

// Progress of a servlet command.
class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual void Begin(std::uint64_t total) = 0;
  virtual void Progress(std::uint64_t done) = 0;
  virtual void End() = 0;
  virtual void Error(const std::wstring& text) = 0;
};

// The cache factory's request time-out (60000 ms unless changed).
DWORD RequestTimeoutMs();

// Host and port of the server text "host[:port]"; without a port 443 for kind 3, else 80.
int GetServer(const SServerZavazuInfo& location, std::wstring& host);

// The path base and `name` joined by "/" (either alone when the other is empty).
std::wstring JoinObject(const std::wstring& pathBase, const std::wstring& name);

// The object text of a file load: servlet name, compression key, request-type key, the
// record's name, the suffix and the "Native" mammography key.
std::wstring LoadObjectText(IFileCache* cache, const SServerZavazuInfo& location,
                            const SHttpLocation& extra, CLayer* layer);

// The text with the values of login, password and session keys ("key=value" pairs, up to
// the next "&", ";", white space or quotation mark) replaced by "***".
std::wstring MaskSecrets(const std::wstring& text);

// Throws a CRuntimeException (ERROR_ACCESS_DENIED) when `text` carries a non-empty password
// value, the URL is not HTTPS and the settings do not allow it.
void CheckPasswordPolicy(bool secure, const std::wstring& text);
void CheckPasswordPolicy(bool secure, const void* body, std::size_t size);

// The proxy for a URL from the user's configuration (plat::ReadProxyConfig): the scheme's
// proxy unless the URL's host is bypassed; empty for none.
std::string ProxyForUrl(const std::string& url);
// The bypass test: the host is the part of the URL after "://" up to the next ":" or "/";
// "<local>" adds localhost and 127.0.0.1; an entry without "*" matches a host that begins
// with it; with "*", its parts must appear in order, the first at the host's beginning.
bool IsHostBypassed(const std::string& url, const std::vector<std::string>& bypass);

// Narrow (ANSI: UTF-8 here) and wide conversions of request texts.
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);
