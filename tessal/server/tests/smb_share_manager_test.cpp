/*
 * Checks how the share manager turns UNC paths into local paths, along with the share object,
 * error texts and address lookup it is tested with. The fixture points the process-wide share
 * configuration at a table in a scratch folder and fills the process-wide node list, so that
 * shares resolve to ordinary folders. Both globals are saved first and put back afterwards, since
 * other tests of the same process may read them. Because of this shared state the fixture's tests
 * cannot run side by side in one process; the threaded test starts its threads inside a single
 * test.
 */
#include "tessal/server/smb_share_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/media/share_mount.h"
#include "tessal/base/tests/scratch_dir.h"
#include "tessal/base/tests/trace_capture.h"
#include "tessal/server/tessal_config.h"

namespace {

using tsl::CSMBShareManager;
using tsl_test::TraceCapture;

// The default login gives a node credentials unless a test passes empty ones; the password is a
// distinctive text that a trace can be searched for.
Conf::SNode Node(const wchar_t* ip, std::uint32_t flags, const wchar_t* user = L"reader",
                 const wchar_t* password = L"pw-secret") {
  Conf::SNode n;
  n.m_sIPAddress = ip;
  n.m_sUserName = user;
  n.m_sPassword = password;
  n.m_nFlags = flags;
  return n;
}

class ShareManagerTest : public tsl_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char* f : {"images", "cdrive", "local", "byname"})
      std::filesystem::create_directories(dir_ / f);
    // Saved before anything is replaced, because TearDown restores from this copy.
    saved_ = plat::GetShareConfig();
    plat::ShareConfig c;
    c.tableFile = dir_ / "shares.conf";
    c.mountRoot = dir_ / "mnt";
    // Keeps the tests to the table: a drive share without a line in it fails with 67 instead of
    // being mounted.
    c.mayMount = false;
    plat::SetShareConfig(c);
    WriteTable("images");
    savedNodes_ = Conf::Application.m_vNodes;
    // Each node stands for one kind: mount flag with login, login without flag, neither login nor
    // flag, address translation, and a host that does not resolve.
    Conf::Application.m_vNodes = {Node(L"10.1.2.3", Conf::NODE_MOUNT_UNC), Node(L"10.1.2.4", 0),
                                  Node(L"10.1.2.6", 0, L"", L""),
                                  Node(L"localhost", Conf::NODE_TRANSLATE_IP),
                                  Node(L"nosuch.invalid", Conf::NODE_MOUNT_UNC)};
    manager_ = new CSMBShareManager;
    // The fixture holds this one reference and TearDown gives it back; the object is not deleted
    // by hand.
    manager_->NonDelegatingAddRef();
  }
  void TearDown() override {
    // Released first, while the nodes and the share configuration are still those of the test.
    manager_->NonDelegatingRelease();
    Conf::Application.m_vNodes = savedNodes_;
    plat::SetShareConfig(saved_);
    ScratchDirTest::TearDown();
  }
  void WriteTable(const std::string& imagesFolder) {
    Write("shares.conf", "\\\\10.1.2.3\\images = " + (dir_ / imagesFolder).string() + "\n" +
                             "\\\\10.1.2.3\\C$ = " + (dir_ / "cdrive").string() + "\n" +
                             "\\\\10.1.2.6\\C$ = " + (dir_ / "cdrive").string() + "\n" +
                             "\\\\127.0.0.1\\data = " + (dir_ / "local").string() + "\n" +
                             "\\\\LOCALHOST\\data = " + (dir_ / "byname").string() + "\n" +
                             "\\\\NOSUCH.INVALID\\images = " + (dir_ / "byname").string() + "\n");
  }
  // Wraps the in-out size of TranslatePath: the capacity goes in, the size needed comes back. Text
  // is handed out on S_OK alone, so S_FALSE and error codes leave the output empty, whatever it
  // held before.
  HRESULT Translate(const std::wstring& path, std::wstring& out, std::uint32_t capacity = 4096) {
    std::vector<wchar_t> buffer(capacity + 1, L'#');
    std::uint32_t size = capacity;
    const HRESULT hr = manager_->TranslatePath(path.c_str(), buffer.data(), &size);
    out = hr == S_OK ? std::wstring(buffer.data()) : std::wstring();
    // The size counts the terminator: D:\data\x.dcm has 13 characters and reports 14.
    if (hr == S_OK) {
      EXPECT_EQ(size, out.size() + 1);
    }
    return hr;
  }

  CSMBShareManager* manager_ = nullptr;
  plat::ShareConfig saved_;
  std::vector<Conf::SNode> savedNodes_;
};

// Rows that fail expect an empty text because Translate clears it. The 67 is the code that
// WNetErrorText names Bad Net Name.
TEST_F(ShareManagerTest, TranslatesThePathsOfTheShareKinds) {
  const std::wstring images = PathOf("images"), cdrive = PathOf("cdrive");
  struct Case {
    std::wstring path;
    HRESULT result;
    std::wstring expected;
  } cases[] = {
      // Not a share: returned as given.
      {L"D:\\data\\x.dcm", S_OK, L"D:\\data\\x.dcm"},
      // Forward slashes; a named share of a node with the mount flag, from the share table.
      {L"//10.1.2.3/images/a.dcm", S_OK, images + L"\\a.dcm"},
      // "c:" connects the drive's administrative share C$.
      {L"\\\\10.1.2.3\\c:\\data\\a.dcm", S_OK, cdrive + L"\\data\\a.dcm"},
      // A drive share written with a ':' after its name counts as a drive share too.
      {L"\\\\10.1.2.6\\C$:\\b.dcm", S_OK, cdrive + L"\\b.dcm"},
      // A named share without the mount flag is not connected: the share root by address.
      {L"\\\\10.1.2.4\\images\\a.dcm", S_OK, L"\\\\10.1.2.4\\images\\a.dcm"},
      // A drive share that is neither in the table nor mountable.
      {L"\\\\10.1.2.4\\d:\\a.dcm", 67, L""},
      // The local machine is never connected; its shares come from the share table.
      {L"\\\\127.0.0.1\\data\\x\\y.dcm", S_OK, PathOf("local") + L"\\x\\y.dcm"},
      {L"\\\\127.0.0.1\\other\\y.dcm", S_OK, L"\\\\127.0.0.1\\other\\y.dcm"},
      // TranslateIP: the share root keeps the (upper-cased) host name.
      {L"\\\\localhost\\data\\z.dcm", S_OK, PathOf("byname") + L"\\z.dcm"},
      // A host without an address keeps its name in the share root, and is connected.
      {L"\\\\nosuch.invalid\\images\\n.dcm", S_OK, PathOf("byname") + L"\\n.dcm"},
      // Malformed.
      {L"\\\\host", ERROR_INVALID_PARAMETER, L""},
      {L"\\\\host\\", ERROR_INVALID_PARAMETER, L""},
      {L"\\\\host\\share", ERROR_INVALID_PARAMETER, L""},
      {L"\\\\\\share\\a", E_FAIL, L""},
      {L"x", ERROR_INVALID_PARAMETER, L""},
      {L"", ERROR_INVALID_PARAMETER, L""},
  };
  for (const Case& c : cases) {
    std::wstring out;
    EXPECT_EQ(Translate(c.path, out), c.result) << plat::WideToUtf8(c.path);
    EXPECT_EQ(out, c.expected) << plat::WideToUtf8(c.path);
  }
  // A valid size goes with the null path, so the path causes the refusal; a null buffer by itself
  // is allowed, as the next test shows.
  std::uint32_t size = 10;
  EXPECT_EQ(manager_->TranslatePath(nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(manager_->TranslatePath(L"D:\\x", nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(ShareManagerTest, AShortBufferTellsTheSizeNeeded) {
  const std::wstring local = L"D:\\data\\x.dcm";
  std::vector<wchar_t> buffer(4096, L'#');
  // One short: 13 characters without room for the terminator. The call answers S_FALSE, raises the
  // size to 14 and leaves the buffer alone, which the '#' filling shows.
  std::uint32_t size = static_cast<std::uint32_t>(local.size());
  EXPECT_EQ(manager_->TranslatePath(local.c_str(), buffer.data(), &size), S_FALSE);
  EXPECT_EQ(size, local.size() + 1);
  EXPECT_EQ(buffer[0], L'#');

  const std::wstring expected = PathOf("images") + L"\\a.dcm";
  // The size reported is that of the translated path, not of the share path passed in.
  size = 4;
  EXPECT_EQ(manager_->TranslatePath(L"\\\\10.1.2.3\\images\\a.dcm", buffer.data(), &size), S_FALSE);
  EXPECT_EQ(size, expected.size() + 1);
  // A null buffer with room only sets the size.
  size = 1000;
  EXPECT_EQ(manager_->TranslatePath(L"\\\\10.1.2.3\\images\\a.dcm", nullptr, &size), S_OK);
  EXPECT_EQ(size, expected.size() + 1);
  // The exact size is enough; no spare room beyond the terminator is asked for.
  size = static_cast<std::uint32_t>(expected.size() + 1);
  EXPECT_EQ(manager_->TranslatePath(L"\\\\10.1.2.3\\images\\a.dcm", buffer.data(), &size), S_OK);
  EXPECT_EQ(std::wstring(buffer.data()), expected);
}

TEST_F(ShareManagerTest, ASharePathIsRememberedUntilRemount) {
  std::wstring out;
  ASSERT_EQ(Translate(L"\\\\10.1.2.3\\images\\a.dcm", out), S_OK);
  EXPECT_EQ(out, PathOf("images") + L"\\a.dcm");
  std::filesystem::create_directories(dir_ / "moved");
  WriteTable("moved");
  // The table now names another folder, yet the old one is used. The other file name and the
  // forward slashes show that the record belongs to the share and not to one spelling of a path.
  ASSERT_EQ(Translate(L"//10.1.2.3/images/b.dcm", out), S_OK);
  EXPECT_EQ(out, PathOf("images") + L"\\b.dcm");
  // Remount takes a full file path and renews the record of its share, so the next translation
  // follows the changed table.
  EXPECT_EQ(manager_->Remount(L"\\\\10.1.2.3\\images\\a.dcm"), S_OK);
  ASSERT_EQ(Translate(L"\\\\10.1.2.3\\images\\a.dcm", out), S_OK);
  EXPECT_EQ(out, PathOf("moved") + L"\\a.dcm");
}

TEST_F(ShareManagerTest, AFailedConnectionIsTracedWithoutThePasswordAndTriedAgain) {
  TraceCapture trace;
  std::wstring out;
  // "d:" becomes the share D$, which has no line in the table, hence 67.
  EXPECT_EQ(Translate(L"\\\\10.1.2.3\\d:\\a.dcm", out), 67);
  const std::wstring text = TraceCapture::All();
  EXPECT_NE(text.find(L"Mounting \\\\10.1.2.3\\D$... \n"), std::wstring::npos)
      << plat::WideToUtf8(text);
  EXPECT_NE(text.find(L"Failed to connect to \\\\10.1.2.3\\D$"), std::wstring::npos);
  EXPECT_NE(text.find(L"Error: Bad Net Name"), std::wstring::npos);
  // The node of this address carries the login from Node, so there is a real password that could
  // have reached the trace.
  EXPECT_EQ(text.find(L"pw-secret"), std::wstring::npos);
  // Nothing was recorded: once the share is in the table, it connects.
  Write("shares.conf", "\\\\10.1.2.3\\D$ = " + (dir_ / "cdrive").string() + "\n");
  EXPECT_EQ(Translate(L"\\\\10.1.2.3\\d:\\a.dcm", out), S_OK);
  EXPECT_EQ(out, PathOf("cdrive") + L"\\a.dcm");
}

TEST_F(ShareManagerTest, ANodeWithoutLoginIsTracedAndStillConnected) {
  TraceCapture trace;
  std::wstring out;
  Write("shares.conf", "\\\\10.9.9.9\\C$ = " + (dir_ / "cdrive").string() + "\n");
  EXPECT_EQ(Translate(L"\\\\10.9.9.9\\c:\\a.dcm", out), S_OK);
  EXPECT_EQ(out, PathOf("cdrive") + L"\\a.dcm");
  const std::wstring text = TraceCapture::All();
  EXPECT_NE(text.find(L"No login for remote share: \\\\10.9.9.9\\C$\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"Empty password or username"), std::wstring::npos);
}

// Even threads use a named share, odd threads a drive share, so several threads compete for the
// first connection of each. They only count successes; the total of 160 is 8 threads times 20
// paths.
TEST_F(ShareManagerTest, ResolverThreadsTranslateAtTheSameTime) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::vector<wchar_t> buffer(4096);
        std::uint32_t size = 4096;
        const std::wstring path = (t % 2 ? L"\\\\10.1.2.3\\c:\\f" : L"//10.1.2.3/images/f") +
                                  std::to_wstring(i) + L".dcm";
        if (manager_->TranslatePath(path.c_str(), buffer.data(), &size) == S_OK &&
            std::wstring(buffer.data()) ==
                PathOf(t % 2 ? "cdrive" : "images") + L"\\f" + std::to_wstring(i) + L".dcm")
          ++good;
      }
    });
  // The threads use locals of this test by reference, so they must end before the count is read
  // and before the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 160);
  // Threads that missed the share's record connect one after the other; the first record stays.
  std::wstring out;
  EXPECT_EQ(Translate(L"\\\\10.1.2.3\\c:\\g.dcm", out), S_OK);
  EXPECT_EQ(out, PathOf("cdrive") + L"\\g.dcm");
}

TEST(ShareManagerTexts, NetworkErrorTextsAndAddresses) {
  EXPECT_EQ(tsl::WNetErrorText(67), L"Error: Bad Net Name");
  EXPECT_EQ(tsl::WNetErrorText(234), L"Error:\tMore Data");
  EXPECT_EQ(tsl::WNetErrorText(1208), L"Error: Extended Error");
  EXPECT_EQ(tsl::WNetErrorText(86),
            L"Error: Invalid Password: and also check for Network Security: LAN manager "
            L"authentication level as well");
  // A code without a text of its own is shown by its number.
  EXPECT_EQ(tsl::WNetErrorText(1219), L"UNKNOWN ERROR: 1219");
  // The highest byte comes first: 0x0A, 0x01, 0x02, 0x03 gives 10.1.2.3.
  EXPECT_EQ(tsl::FormatIPv4(0x0A010203u), L"10.1.2.3");
  EXPECT_EQ(tsl::get_ip(L"10.1.2.3"), L"10.1.2.3");
  EXPECT_EQ(tsl::get_ip(L""), L"");
  EXPECT_EQ(tsl::get_ip(L"localhost"), L"127.0.0.1");
  TraceCapture trace;
  // A failed lookup returns an empty text and traces the host name, so a caller has to test for
  // empty.
  EXPECT_EQ(tsl::get_ip(L"no-such-host.invalid"), L"");
  EXPECT_NE(TraceCapture::All().find(
                L"[get_ip] Failed to gethostbyname() for \"no-such-host.invalid\"\n"),
            std::wstring::npos);
}

TEST(ShareManagerTexts, LocalNameOfAShare) {
  auto* held = new tsl::CSMBShare;
  held->NonDelegatingAddRef();
  tsl::CSMBShare& share = *held;
  wchar_t buffer[64];
  std::uint32_t size = 64;
  // A null buffer is an error here, unlike in TranslatePath, where it asks for the size.
  EXPECT_EQ(share.GetLocalName(nullptr, &size), E_POINTER);
  // Without a connection there is no name: S_FALSE comes with size 0, whereas for a short buffer
  // it comes with the size needed.
  EXPECT_EQ(share.GetLocalName(buffer, &size), S_FALSE);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(share.Connect(L"", L"u", L"p", false), ERROR_INVALID_PARAMETER);
  // The local machine by address makes no connection.
  EXPECT_EQ(share.Connect(L"\\\\127.0.0.1\\nowhere-share-xyz", L"u", L"p", false), S_OK);
  const std::wstring name = L"\\\\127.0.0.1\\nowhere-share-xyz";
  // The name has 29 characters, so the short call sets the size to 30, and the same variable then
  // serves the second call.
  size = 5;
  EXPECT_EQ(share.GetLocalName(buffer, &size), S_FALSE);
  EXPECT_EQ(size, name.size() + 1);
  EXPECT_EQ(share.GetLocalName(buffer, &size), S_OK);
  EXPECT_EQ(std::wstring(buffer), name);
  // Connect made no connection for the local machine, so there is nothing to disconnect.
  EXPECT_EQ(share.Disconnect(), ERROR_INVALID_PARAMETER);
  held->NonDelegatingRelease();
}

}  // namespace
