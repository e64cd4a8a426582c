/*
 * Checks that the local IPv4 list includes loopback and that host lookup tells a found name from a
 * missing address.
 */
#include "platform/net/netinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(NetInfo, AddressesAndNames) {
  std::vector<std::string> ips;
  ASSERT_TRUE(plat::LocalIPv4Addresses(ips));
  bool loopback = false;
  for (const std::string& ip : ips) loopback |= ip == "127.0.0.1";
  EXPECT_TRUE(loopback);

  std::string name;
  EXPECT_EQ(plat::HostNameOf("127.0.0.1", name), plat::HostLookup::kOk);
  EXPECT_FALSE(name.empty());
  // The .invalid domain is reserved, so this name cannot resolve.
  EXPECT_EQ(plat::HostNameOf("no-such-host.invalid", name), plat::HostLookup::kNoAddress);
  EXPECT_EQ(plat::HostNameOf(nullptr, name), plat::HostLookup::kNoAddress);
}
