// The machine's addresses and host-name lookup.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The IPv4 addresses of the machine's interfaces in dotted form, in interface order
// ("0.0.0.0" included when an interface has it). False when the list cannot be read.
bool LocalIPv4Addresses(std::vector<std::string>& out);

enum class HostLookup { kOk, kNoAddress, kNoName };
// Resolves host (IPv4 only) and finds the name of its first address (the service numeric;
// an address without a name gives its numeric form).
HostLookup HostNameOf(const char* host, std::string& name);

}  // namespace plat
