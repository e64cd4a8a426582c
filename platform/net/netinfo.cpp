/*
 * Lists the interface addresses and looks up host names with the system's resolver calls. Both
 * functions clear their output first, so a failure leaves it empty.
 */
#include "platform/net/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace plat {

bool LocalIPv4Addresses(std::vector<std::string>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return true;
}

HostLookup HostNameOf(const char* host, std::string& name) {
  name.clear();
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (!host || ::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
    if (result) ::freeaddrinfo(result);
    return HostLookup::kNoAddress;
  }
  // Only the first address found is looked up. It lives inside the result list, which is therefore
  // freed after this call.
  char buffer[NI_MAXHOST] = {};
  int rc = ::getnameinfo(result->ai_addr, result->ai_addrlen, buffer, sizeof buffer, nullptr, 0,
                         NI_NUMERICSERV);
  ::freeaddrinfo(result);
  if (rc != 0) return HostLookup::kNoName;
  name = buffer;
  return HostLookup::kOk;
}

}  // namespace plat
