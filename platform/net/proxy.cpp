/*
 * Builds the proxy settings from environment variables, reading them anew on each call.
 */
#include "platform/net/proxy.h"

#include "platform/base/env.h"

namespace plat {

namespace {

// An empty first variable counts as unset, so the second one is tried.
std::string FirstSet(const char* a, const char* b) {
  std::string value;
  if (GetEnv(std::string_view(a), value) && !value.empty()) return value;
  if (b && GetEnv(std::string_view(b), value)) return value;
  return {};
}

}  // namespace

ProxyConfig ReadProxyConfig() {
  ProxyConfig config;
  config.httpProxy = FirstSet("http_proxy", nullptr);
  config.httpsProxy = FirstSet("https_proxy", "HTTPS_PROXY");
  const std::string list = FirstSet("no_proxy", "NO_PROXY");
  std::size_t start = 0;
  // For "a, b," the last pass starts at the end of the list and finds an empty entry, which is
  // dropped; end + 1 then ends the loop.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::size_t a = start, b = end;
    while (a < b && (list[a] == ' ' || list[a] == '\t')) ++a;
    while (b > a && (list[b - 1] == ' ' || list[b - 1] == '\t')) --b;
    if (b > a) config.bypass.push_back(list.substr(a, b - a));
    start = end + 1;
  }
  return config;
}

}  // namespace plat
