/*
 * Tests the share layer from its text parsing up to a mount. The first tests work on strings
 * alone; those using the fixture go through ConnectShare with a configuration that points into a
 * scratch folder of their own. Since that configuration is process-wide, SetUp saves the old one
 * and TearDown puts it back. The mount path is first driven with a shell script that records its
 * input, and then with a real server where the machine has one.
 */
#include "platform/media/share_mount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/folders.h"
#include "platform/base/text.h"

namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, so a comparison with expected text fails
// rather than throws.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class ShareMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name give each test its own folder, and remove_all clears what an
    // earlier run with the same id may have left.
    dir_ = plat::TempDir() / ("zor-share-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    saved_ = plat::GetShareConfig();
    plat::ShareConfig c;
    c.tableFile = dir_ / "shares.conf";
    c.mountRoot = dir_ / "mnt";
    // Mounting is off even when the tests run as root; a test that needs it turns it on.
    c.mayMount = false;
    plat::SetShareConfig(c);
  }
  void TearDown() override {
    plat::SetShareConfig(saved_);
    fs::remove_all(dir_);
  }
  std::wstring Folder(const char* name) { return plat::Utf8ToWide((dir_ / name).string()); }

  fs::path dir_;
  plat::ShareConfig saved_;
};

TEST(ShareTable, ReadsEntriesAndSkipsWhatDoesNotRead) {
  const auto table = plat::ShareTable::Parse(
      "# archive shares\n"
      "\\\\node1\\images = /srv/images\r\n"
      "//Node2/C$=/srv/c\n"
      "; comment\n"
      "\\\\node1\\IMAGES = /srv/other\n"  // a second entry of the same share
      "\\\\node3\\x\\deeper = /srv/x\n"   // more than a share root
      "\\\\node4\\rel = relative/path\n"  // not absolute
      "\\\\\\share = /srv/y\n"            // no host
      "\\\\node5 = /srv/z\n"              // no share
      "no equals sign\n"
      "\\\\127.0.0.1\\data = /srv/local data\n");
  // The three kept are node1, Node2 and 127.0.0.1.
  ASSERT_EQ(table.Entries().size(), 3u);
  // This line also ends in '\r', which must not become part of the folder.
  EXPECT_EQ(table.Find(L"NODE1", L"Images").value_or(L""), L"/srv/images");
  EXPECT_EQ(table.Find(L"node2", L"c$").value_or(L""), L"/srv/c");
  // Spaces inside a folder name stay; only those at its ends are trimmed.
  EXPECT_EQ(table.Find(L"127.0.0.1", L"DATA").value_or(L""), L"/srv/local data");
  // An entry naming more than a share root is dropped whole, not shortened to \\node3\x.
  EXPECT_FALSE(table.Find(L"node3", L"x"));
  EXPECT_FALSE(table.Find(L"node1", L"other"));
}

TEST(ShareTable, SplitsShareRoots) {
  struct Case {
    const wchar_t* remote;
    bool ok;
    const wchar_t* host;
    const wchar_t* share;
  } cases[] = {
      {L"\\\\h\\s", true, L"h", L"s"}, {L"\\\\h\\s\\a\\b.dcm", true, L"h", L"s"},
      {L"//h/s/a", true, L"h", L"s"},  {L"\\\\h", false, L"", L""},
      {L"\\\\h\\", false, L"", L""},   {L"\\\\\\s", false, L"", L""},
      {L"\\h\\s", false, L"", L""},    {L"", false, L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring host, share;
    EXPECT_EQ(plat::SplitShareRoot(c.remote, host, share), c.ok) << plat::WideToUtf8(c.remote);
    // A failed split does not fill host and share, so they are compared only after a success.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(share, c.share);
    }
  }
}

TEST(ShareTable, MountableNames) {
  for (const wchar_t* good : {L"NODE1", L"C$", L"images 2", L"10.0.0.1"})
    EXPECT_TRUE(plat::IsMountableName(good)) << plat::WideToUtf8(good);
  for (const wchar_t* bad : {L"", L".", L"..", L"-o", L"a,b", L"a=b", L"a/b", L"a\\b", L"a\nb"})
    EXPECT_FALSE(plat::IsMountableName(bad)) << plat::WideToUtf8(bad);
}

TEST_F(ShareMountTest, TableAnswersFirstAndOtherwiseTheShareIsNotFound) {
  // The host is written in capitals here and asked for in small letters below, so the match must
  // ignore case.
  WriteAll(dir_ / "shares.conf", "\\\\NODE1\\C$ = " + (dir_ / "a").string() +
                                     "\n\\\\127.0.0.1\\local = " + (dir_ / "b").string() + "\n");
  std::wstring folder;
  EXPECT_EQ(plat::ConnectShare(L"\\\\node1\\c$", L"u", L"p", folder), 0u);
  EXPECT_EQ(folder, Folder("a"));
  EXPECT_EQ(plat::ConnectShare(L"\\\\127.0.0.1\\local\\x", L"", L"", folder), 0u);
  EXPECT_EQ(folder, Folder("b"));
  EXPECT_EQ(plat::FindShareFolder(L"//node1/C$/data/x.dcm").value_or(L""), Folder("a"));
  EXPECT_FALSE(plat::FindShareFolder(L"\\\\node2\\C$"));

  // Emptied first, so the check after the refused connection shows that folder was not written.
  folder.clear();
  EXPECT_EQ(plat::ConnectShare(L"\\\\node2\\images", L"u", L"p", folder), plat::ERROR_BAD_NET_NAME);
  EXPECT_TRUE(folder.empty());
  // A name without a share is refused before the table is read, hence a different error from that
  // of an unknown share.
  EXPECT_EQ(plat::ConnectShare(L"\\\\node2", L"u", L"p", folder), ERROR_INVALID_PARAMETER);
}

// The mount goes through the configured program with an argument vector; a stand-in program
// records what it was given and what the credentials file held. It mounts nothing, so the
// connection still fails.
TEST_F(ShareMountTest, MountGetsArgumentsAndAPrivateCredentialsFile) {
  const fs::path program = dir_ / "fake-mount";
  // The script's fourth argument is the option list; cutting "ro,credentials=" from its front
  // leaves the path of the credentials file. Mode and content are copied while the script runs,
  // because the file is removed once it ends.
  WriteAll(program,
           "#!/bin/sh\n"
           "out=\"" +
               dir_.string() +
               "\"\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/args\"\n"
               "cred=${4#ro,credentials=}\n"
               "stat -c %a \"$cred\" > \"$out/mode\"\n"
               "cat \"$cred\" > \"$out/cred\"\n"
               "exit 0\n");
  // The script needs the execute permission to be started as a program.
  fs::permissions(program, fs::perms::owner_all);
  plat::ShareConfig c = plat::GetShareConfig();
  c.mayMount = true;
  c.mountProgram = program;
  plat::SetShareConfig(c);

  std::wstring folder;
  // The script exits with 0 but mounts nothing, so the mount point check makes the connection
  // fail.
  EXPECT_EQ(
      plat::ConnectShare(L"\\\\NODE9\\images\\a.dcm", L"DOM\\reader", L"s3cret; $(x)", folder),
      plat::ERROR_BAD_NET_NAME);
  const std::string point = (dir_ / "mnt" / "NODE9" / "images").string();
  const std::string args = ReadAll(dir_ / "args");
  // The comparison stops before the file name, whose ending is random. One argument per line shows
  // where each begins and ends.
  EXPECT_EQ(args.substr(0, args.find("credentials=")), "//NODE9/images\n" + point + "\n-o\nro,");
  EXPECT_EQ(args.find("s3cret"), std::string::npos);
  EXPECT_EQ(ReadAll(dir_ / "mode"), "600\n");
  // No shell reads the password, so ';' and '$(x)' arrive unchanged. DOM\reader is split, and the
  // domain comes last.
  EXPECT_EQ(ReadAll(dir_ / "cred"), "username=reader\npassword=s3cret; $(x)\ndomain=DOM\n");
  // The credentials file is gone.
  for (const auto& e : fs::directory_iterator(dir_ / "mnt"))
    EXPECT_EQ(e.path().filename().string().find(".credentials"), std::string::npos);

  // Names that could change the command or leave the mount root never reach the program.
  fs::remove(dir_ / "args");
  // The record of the first run was deleted above, so if args is still absent at the end, none of
  // these calls started the script.
  for (const wchar_t* remote : {L"\\\\-o\\x", L"\\\\h\\..", L"\\\\h\\a,b", L"\\\\h\\a=b"})
    EXPECT_EQ(plat::ConnectShare(remote, L"u", L"p", folder), plat::ERROR_BAD_NET_NAME);
  // Host and share are valid here, so the refusal comes from the line break in the password.
  EXPECT_EQ(plat::ConnectShare(L"\\\\h\\s", L"u", L"p\nusername=root", folder),
            plat::ERROR_INVALID_PASSWORD);
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

// A real mount needs root, mount.cifs, a local SMB server and a kernel that lets this
// process mount.
TEST_F(ShareMountTest, MountsARealShare) {
  // The checks run from left to right and stop at the first that fails; the last one needs a
  // server that answers, not just an installed one.
  if (::geteuid() != 0 || std::system("command -v mount.cifs >/dev/null 2>&1") != 0 ||
      std::system("command -v smbd >/dev/null 2>&1") != 0 ||
      std::system("smbclient -N -L //127.0.0.1 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no root, mount.cifs or SMB server on 127.0.0.1: mounting not tested";
  // The fixture left mountProgram at its default, so this runs the real mount.cifs.
  plat::ShareConfig c = plat::GetShareConfig();
  c.mayMount = true;
  plat::SetShareConfig(c);
  const char* share = std::getenv("ZOR_TEST_SMB_SHARE");
  // Skipping leaves the test body at once, but TearDown still runs and restores the configuration.
  if (!share) GTEST_SKIP() << "ZOR_TEST_SMB_SHARE names no guest share on 127.0.0.1";
  std::wstring folder;
  ASSERT_EQ(plat::ConnectShare(L"\\\\127.0.0.1\\" + plat::Utf8ToWide(share), L"guest", L"", folder),
            0u);
  EXPECT_TRUE(fs::is_directory(plat::WideToUtf8(folder)));
  // The share is unmounted before TearDown, whose remove_all would otherwise walk into it.
  std::system(("umount " + plat::WideToUtf8(folder)).c_str());
}

}  // namespace
