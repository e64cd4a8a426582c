/*
 * Checks how unique identifiers are made, either below a prefix fetched from a server or locally.
 * A cache double registered for transport kind 2 stands for the server: it hands back a preset
 * reply or throws, and the manager must strip, validate and number that reply. Local identifiers
 * are gathered from child processes running this same test program, since uniqueness has to hold
 * between processes as well. The creator table and the double's globals are shared, so each server
 * test registers the double first and removes it at the end.
 */
#include "viewer/cache/guid_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "cache_test_util.h"
#include "platform/base/env.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/foundation/exceptions.h"

using namespace cachetest;

namespace {

// A server double: answers the "getuniqid" request with a set reply.
std::atomic<bool> g_reachable{true};
// The two strings have no lock, so a test sets the reply before calling the manager and reads the
// request after the call has returned.
std::string g_reply;
std::wstring g_asked;
std::atomic<int> g_made{0}, g_gone{0};

class CServerDouble : public CFileCache {
 public:
  CServerDouble(const SServerZavazuInfo& loc, int index) : CFileCache(loc, index) { ++g_made; }
  ~CServerDouble() override { ++g_gone; }
  bool Request(const std::wstring& object, std::vector<std::uint8_t>& reply) override {
    g_asked = object;
    // The request is noted before the throw, and the manager has to turn the exception into a
    // false result.
    if (!g_reachable) throw CRuntimeException(12029, L"cannot connect");
    reply.assign(g_reply.begin(), g_reply.end());
    return true;
  }
};

// The caller of the creator owns the new cache; comparing g_made with g_gone shows whether it was
// deleted again.
IFileCache* MakeServer(const SServerZavazuInfo& loc, int index) { return new CServerDouble(loc, index); }

SServerZavazuInfo HttpLocation() {
  SServerZavazuInfo loc;
  loc.transportKind = 2;
  loc.sessionQuery = L"?session=1";
  return loc;
}

TEST(GuidManager, NumbersBelowTheServersPrefix) {
  SetCacheCreator(2, &MakeServer);
  g_reply = "1.2.3.4\r\n";
  CGuidManager manager(HttpLocation());
  std::wstring uid;
  ASSERT_TRUE(manager.CreateUid(uid));
  EXPECT_EQ(uid, L"1.2.3.4.1");
  ASSERT_TRUE(manager.CreateUid(uid));
  EXPECT_EQ(uid, L"1.2.3.4.2");
  EXPECT_EQ(g_asked, L"getuniqid?session=1");
  EXPECT_EQ(g_made, g_gone) << "an unlisted cache is not kept";
  SetCacheCreator(2, nullptr);
}

TEST(GuidManager, PrefixIsALiteralUid) {
  SetCacheCreator(2, &MakeServer);
  for (const char* reply : {"1.2.%s.%d", "1.2.3 4", "", "  ", "1..2", "1.02.3", "abc",
                            "1.2345678901234567890123456789012345678901234567890123456789012"}) {
    g_reply = reply;
    // A manager for each reply, so that no prefix carries over from the one before.
    CGuidManager manager(HttpLocation());
    std::wstring uid = L"untouched";
    // A reply with format signs, an inner blank, an empty component or a leading zero is refused,
    // never cleaned up or used as a format. The last reply is well formed and fails on its length.
    // The output string stays as it was on failure.
    EXPECT_FALSE(manager.CreateUid(uid)) << reply;
    EXPECT_EQ(uid, L"untouched");
  }
  SetCacheCreator(2, nullptr);
}

TEST(GuidManager, UnreachableServerFailsUntilItAnswers) {
  SetCacheCreator(2, &MakeServer);
  g_reply = "9.8";
  g_reachable = false;
  CGuidManager manager(HttpLocation());
  std::wstring uid;
  EXPECT_FALSE(manager.CreateUid(uid));
  EXPECT_FALSE(manager.CreateUid(uid));
  g_reachable = true;
  // The same manager asks again after a failure, and the failed calls used up no number, so
  // counting starts at 1.
  ASSERT_TRUE(manager.CreateUid(uid));
  EXPECT_EQ(uid, L"9.8.1");
  SetCacheCreator(2, nullptr);
}

std::vector<std::wstring> LocalUids(int count) {
  SServerZavazuInfo loc;
  loc.transportKind = 6;
  CGuidManager manager(loc);
  std::vector<std::wstring> out;
  for (int i = 0; i < count; ++i) {
    std::wstring uid;
    // Failed calls are left out, so a failure shows up as a short count in the test that totals
    // them.
    if (manager.CreateUid(uid)) out.push_back(uid);
  }
  return out;
}

// Prints local identifiers when asked to by the test below (in a child process).
TEST(GuidManager, PrintLocalUids) {
  std::string root;
  // In an ordinary run the variable is not set and the test skips itself; ChildUids sets it to the
  // root to use.
  if (!plat::GetEnv(std::string_view("ZOR_TEST_PRINT_UIDS"), root)) GTEST_SKIP();
  CGuidManager::SetOrganisationUidRoot(plat::Utf8ToWide(root));
  for (const std::wstring& uid : LocalUids(50)) std::printf("UID %s\n", plat::WideToUtf8(uid).c_str());
}

std::vector<std::string> ChildUids(const std::string& root) {
  // The process number is spelled out because /proc/self would name the shell that popen starts.
  // The root stands between single quotes, so it must not contain one.
  const std::string cmd = "ZOR_TEST_PRINT_UIDS='" + root + "' /proc/" +
                          std::to_string(plat::ProcessId()) +
                          "/exe --gtest_filter=GuidManager.PrintLocalUids 2>/dev/null";
  std::vector<std::string> out;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    // Keeps the marked lines and drops the test framework's own. The last kept index minus 3 is
    // the length after the four-character mark: for "UID 1.2\n" that is 6 - 3 = 3, giving "1.2".
    if (s.rfind("UID ", 0) == 0) out.push_back(s.substr(4, s.find_last_not_of("\r\n") - 3));
  }
  pclose(p);
  return out;
}

TEST(GuidManager, LocalUidsAreValidAndUniqueAcrossProcesses) {
  for (const std::string root : {"", "1.2.826.0.1.3680043.10.999"}) {
    std::set<std::string> seen;
    std::size_t total = 0;
    for (int run = 0; run < 3; ++run) {
      for (const std::string& uid : ChildUids(root)) {
        ++total;
        EXPECT_TRUE(CGuidManager::IsValidUid(plat::Utf8ToWide(uid))) << uid;
        if (!root.empty()) {
          EXPECT_EQ(uid.rfind(root + ".9.14.1983.", 0), 0u) << uid;
        }
        seen.insert(uid);
      }
    }
    // Three runs of 50 each. A repeated identifier would shrink the set but not the total.
    EXPECT_EQ(total, 150u);
    EXPECT_EQ(seen.size(), total) << "root '" << root << "'";
  }
  EXPECT_FALSE(CGuidManager::SetOrganisationUidRoot(L"1.2.%d"));
}

TEST(GuidManager, UidValidity) {
  EXPECT_TRUE(CGuidManager::IsValidUid(L"1.2.840.10008.1.2"));
  // A lone 0 is a valid component; only a zero in front of further digits, as in "01.2", is
  // refused.
  EXPECT_TRUE(CGuidManager::IsValidUid(L"0.0"));
  for (const wchar_t* bad : {L"", L"1.", L".1", L"1..2", L"01.2", L"1.2a", L"1.2 "}) {
    EXPECT_FALSE(CGuidManager::IsValidUid(bad)) << plat::WideToUtf8(bad);
  }
  // 65 characters are one more than a DICOM UID may have.
  EXPECT_FALSE(CGuidManager::IsValidUid(std::wstring(65, L'1')));
}

}  // namespace
