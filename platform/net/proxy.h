// The user's proxy configuration, in place of the system's per-user proxy settings: read from
// the environment variables http_proxy, https_proxy (or HTTPS_PROXY) and no_proxy (or
// NO_PROXY), lower-case names first.
#pragma once

#include <string>
#include <vector>

namespace plat {

struct ProxyConfig {
  std::string httpProxy;   // for http:// URLs; empty: none
  std::string httpsProxy;  // for https:// URLs; empty: none
  // The no_proxy entries, split at "," with surrounding spaces removed (empty ones dropped).
  std::vector<std::string> bypass;
};

ProxyConfig ReadProxyConfig();

}  // namespace plat
