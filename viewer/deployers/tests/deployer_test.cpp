/*
 * Runs the deployers against a small local download server and checks their requests, the files
 * and version records they leave, and the message boxes they show. The fixture gives a test its
 * own scratch folder, registry store and XDG folders, and clears the values that deployer classes
 * keep for the whole process. A test usually starts the server, which also points the deployer
 * transport at its port, then puts files under the server's root, constructs a deployer and
 * compares results with the request log. Files a constructor reads, above all version.ini, must be
 * put in place before the deployer is created.
 */
#include "viewer/deployers/deployer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/tests/debug_capture.h"
#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/paths.h"
#include "platform/base/profile.h"
#include "platform/net/tests/loopback_peers.h"
#include "platform/registry/registry.h"
#include "platform/ui/prompt.h"
#include "tessal/payloads/zip_buffers.h"
#include "viewer/deployers/app_deployers.h"
#include "viewer/deployers/sonavek_deployer.h"
#include "viewer/imaging/system_helpers.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so line ends come back unchanged. A missing file reads as empty text, so a log
// that does not exist yet gives "" and not an error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file if it exists and creates its parent folders. The stream is a temporary, closed
// at the end of the statement, so the bytes are on disk before the next request can ask for them.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::wstring W(const fs::path& p) { return p.wstring(); }

// The downloads tree of a server, over HTTP or HTTPS, with its request log.
class DownloadServer {
 public:
  // Ends the process only if it was started, since many tests use the fixture without a server. As
  // a fixture member the server is still running during TearDown and ends when the fixture is
  // destroyed.
  ~DownloadServer() {
    if (process_.IsStarted()) process_.Terminate(0);
  }
  // Launches the Python server and learns its port from a file the server writes. Passing a
  // certificate and key adds two arguments, which the HTTPS test uses. Returns false if the
  // process can't start or no port can be read within 30 seconds.
  bool Start(const fs::path& dir, const fs::path& cert = {}, const fs::path& key = {}) {
    root = dir / "www";
    fs::create_directories(root / "downloads");
    log = dir / "requests.log";
    const fs::path portFile = dir / "port.txt";
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {W(fs::path(ZOR_TEST_DATA) / "deploy_server.py"), W(root), W(portFile), W(log)};
    if (!cert.empty()) {
      start.args.push_back(W(cert));
      start.args.push_back(W(key));
    }
    if (process_.Start(start) != ERROR_SUCCESS) return false;
    // The unsigned difference stays right even if the tick counter wraps during the wait. The port
    // file is reopened in each round because it may not exist or may still be empty.
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(10)) {
      std::ifstream in(portFile);
      if (in >> port) return true;
    }
    return false;
  }
  // The request lines received so far.
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    std::string line;
    // True when the next line opens a request. A log of "GET /a", "Host: h", "--", "GET /b", "--"
    // yields "GET /a" and "GET /b": the headers are skipped until a "--" line sets the flag again.
    bool head = true;
    while (std::getline(in, line)) {
      if (head) out.push_back(line);
      head = line == "--";
    }
    return out;
  }
  std::string Log() const { return ReadAll(log); }
  // Takes a path with forward slashes relative to the root, although the deployers ask with
  // backslashes. Files may be added while the server runs; some tests do so after a first 404.
  void Put(const std::string& rel, const std::string& body) { WriteFile(root / rel, body); }

  fs::path root, log;
  int port = 0;

 private:
  plat::Process process_;
};

// Records what a transfer reports, so that tests can check the announced total and the steps
// taken.
struct Progress : IProgress {
  void Begin(int total) override { begins.push_back(total); }
  void Step(int count) override {
    steps += count;
    // Runs inside the transfer with the total already updated, which lets a test act at an exact
    // block, such as cancelling at step 3.
    if (onStep) onStep(steps);
  }
  std::vector<int> begins;
  int steps = 0;
  std::function<void(int)> onStep;
};


// Opens the base class to tests that need no particular product. Cancel sets just the inherited
// flag that GetFile looks at between blocks.
struct TestDeployer : CZorDeployer {
  using CZorDeployer::CZorDeployer;
  void Cancel() { m_cancel = true; }
};

class Deployers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so tests don't see one another's files.
    dir = nettest::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      ::setenv(var, (dir / var).c_str(), 1);
    plat::reg::SetStoreFile(dir / "registry.reg");
    // The transport is a process-wide setting; without this a port or CA file from an earlier test
    // would still apply.
    SetDeployerTransport({});
    // These classes keep server versions beyond the life of their objects. Without the resets a
    // test would see the versions of the one before it and send no request.
    CVexetteDeployer::ResetProcessValues();
    CTomtecDeployer::ResetProcessValues();
    CTraumaCadDeployer::ResetProcessValues();
  }
  // Detaches the registry store before deleting the folder that holds its file.
  void TearDown() override {
    plat::reg::SetStoreFile({});
    fs::remove_all(dir);
  }
  // Starts plain HTTP and points the deployers at the chosen port. Call it before constructing a
  // deployer that should reach the server; the HTTPS test does both steps itself because it needs
  // a certificate.
  bool StartServer() {
    if (!server.Start(dir)) return false;
    SDeployerTransport t;
    t.port = static_cast<unsigned short>(server.port);
    SetDeployerTransport(t);
    return true;
  }
  // Creates the key if needed and overwrites an existing value; an empty name sets the key's
  // default value. A failing ASSERT leaves only this helper, so the calling test carries on with
  // the failure recorded.
  static void SetRegString(plat::HKEY root, const wchar_t* path, const wchar_t* name,
                           const std::wstring& value) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::reg::CreateKey(root, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(plat::reg::SetString(key, name, value), ERROR_SUCCESS);
    plat::reg::CloseKey(key);
  }
  fs::path dir;
  DownloadServer server;
  // Collects the message boxes shown during a test; an empty Asked() proves that a failure stayed
  // silent.
  plat::ui::PromptScript prompts;
};

TEST(DeployerTexts, VersionsFolderNamesAndCommandLines) {
  // Parts compare as numbers from the left, and when one version runs out the longer one is
  // greater: "5.2" against "5.2.0" gives -1. Empty parts are dropped, so "1..2" equals "1.2", and
  // a part without leading digits counts as 0, so "a.1" equals "0.1".
  struct V {
    const wchar_t* a;
    const wchar_t* b;
    int result;
  } versions[] = {{L"5.2", L"5.2.0", -1}, {L"10.1", L"9.9", 1},  {L"5.02", L"5.2", 0},
                  {L"a.1", L"0.1", 0},    {L"", L"0", -1},       {L"", L"", 0},
                  {L"1..2", L"1.2", 0},   {L".3.", L"3", 0},     {L" 7.-1", L"7", 1}};
  for (const auto& v : versions) EXPECT_EQ(CompareVersions(v.a, v.b), v.result) << v.a << " " << v.b;
  EXPECT_EQ(ParseVersion(L"5.2.14"), (std::vector<int>{5, 2, 14}));
  // Leading blanks and a plus sign are accepted and a part ends at its first non-digit, so "3x"
  // gives 3 and "+4" gives 4.
  EXPECT_EQ(ParseVersion(L" 3x.+4"), (std::vector<int>{3, 4}));
  EXPECT_TRUE(ParseVersion(L"").empty());

  // A server version becomes a folder name, so separators, drive colons, wildcards, quotes and
  // control characters are refused. Of the names made of dots only "." and ".." are refused; "..."
  // is an ordinary name.
  struct F {
    const wchar_t* text;
    bool usable;
  } names[] = {{L"5.2.14", true}, {L"", false},      {L".", false},     {L"..", false},
               {L"a\\b", false},  {L"a/b", false},   {L"c:", false},    {L"*", false},
               {L"?", false},     {L"\"q\"", false}, {L"<", false},     {L">", false},
               {L"|", false},     {L"a\tb", false},  {L"...", true},    {L"v 1", true}};
  for (const auto& f : names) EXPECT_EQ(IsUsableFolderName(f.text), f.usable) << f.text;

  // Only a bare .msi path gets "msiexec /i" in front. An .exe in either letter case, and a line
  // that already begins with msiexec, must come back unchanged.
  struct C {
    const wchar_t* in;
    const wchar_t* out;
  } lines[] = {
      {L"\"C:\\tmp\\FramesendInterfaceSetup.msi\"", L"msiexec /i \"C:\\tmp\\FramesendInterfaceSetup.msi\""},
      {L"C:\\tmp\\PicturixSetup.exe", L"C:\\tmp\\PicturixSetup.exe"},
      {L"C:\\tmp\\Setup.EXE", L"C:\\tmp\\Setup.EXE"},
      {L"msiexec /x \"C:\\a\\VexetteInstaller.msi\" /qb-!", L"msiexec /x \"C:\\a\\VexetteInstaller.msi\" /qb-!"},
  };
  for (const auto& c : lines) EXPECT_EQ(InstallerCommandLine(c.in), c.out) << c.in;

  // Quotes group text and are removed, even in the middle of an argument: APPDIR="C:\d" arrives as
  // APPDIR=C:\d.
  EXPECT_EQ(SplitCommandLine(L"msiexec /i \"C:\\a b\\x.msi\" APPDIR=\"C:\\d\" /qb-!"),
            (std::vector<std::wstring>{L"msiexec", L"/i", L"C:\\a b\\x.msi", L"APPDIR=C:\\d", L"/qb-!"}));
  // Without the C++ escaping the input is p a\\"b c" d\"e. Two backslashes before a quote give one
  // backslash and the quote opens a group, hence a\b c; a single backslash makes the quote
  // literal, hence d"e.
  EXPECT_EQ(SplitCommandLine(L"p a\\\\\"b c\" d\\\"e"),
            (std::vector<std::wstring>{L"p", L"a\\b c", L"d\"e"}));
}

TEST_F(Deployers, ServerVersionAndTheRawRequest) {
  ASSERT_TRUE(StartServer());
  server.Put("downloads/version.ini", "[Oqa]\r\nVERSION=5.2.14\r\n[ZOR]\r\nVersion=9.1\r\n");
  COqaDeployer oqa(L"127.0.0.1");
  EXPECT_EQ(oqa.GetServerVersion(L"Oqa", L"VERSION"), L"5.2.14");
  // The first answer is kept, whatever section is asked later.
  EXPECT_EQ(oqa.GetServerVersion(L"ZOR", L"VERSION"), L"5.2.14");
  EXPECT_EQ(oqa.GetSectionVersion(L"ZOR"), L"9.1");
  const auto lines = server.RequestLines();
  // One request serves both GetServerVersion calls; the second comes from GetSectionVersion, which
  // fetches the file again instead of using the kept answer.
  ASSERT_EQ(lines.size(), 2u);
  // The backslash goes out unencoded in the request path, and the server has to accept it in that
  // form.
  EXPECT_EQ(lines[0], "GET /downloads\\version.ini HTTP/1.1");
  const std::string log = server.Log();
  EXPECT_NE(log.find("ZowDeploy: GetFile/1.0\n"), std::string::npos);
  EXPECT_NE(log.find("User-Agent: ZOR\n"), std::string::npos);
  EXPECT_NE(log.find("Pragma: no-cache\n"), std::string::npos);
  EXPECT_TRUE(prompts.Asked().empty());
  // Nothing installed here: no update without an installed version... but the server has one.
  EXPECT_FALSE(oqa.IsInstalled());
  EXPECT_TRUE(oqa.NeedsUpdate());
}

TEST_F(Deployers, AMissingVersionFileIsAskedForAgain) {
  ASSERT_TRUE(StartServer());
  // Must exist before the first request, since it can only hold trace text written during its
  // life.
  plat::test::DebugCapture trace;
  TestDeployer d(L"127.0.0.1");
  EXPECT_EQ(d.GetServerVersion(L"Oqa", L"VERSION"), L"");
  EXPECT_EQ(d.GetServerVersion(L"Oqa", L"VERSION"), L"");
  // An empty answer is not kept, so both calls reach the server and a version file added later is
  // found by the same object.
  EXPECT_EQ(server.RequestLines().size(), 2u);
  EXPECT_NE(trace.Text().find(L"GetFile() failed:\nHTTP/1.1 404"), std::wstring::npos);
  EXPECT_TRUE(prompts.Asked().empty()) << "a 404 shows no box";
  server.Put("downloads/version.ini", "[Oqa]\nVERSION=1.0\n");
  EXPECT_EQ(d.GetServerVersion(L"Oqa", L"VERSION"), L"1.0");
}

TEST_F(Deployers, ProgressAdvancesPerBlock) {
  ASSERT_TRUE(StartServer());
  server.Put("downloads/ten.bin", std::string(10000, 'x'));
  TestDeployer d(L"127.0.0.1");
  // The announced total is a quarter of the byte count, so 10000 bytes give 2500. The second reply
  // announces 0 and must still be saved whole.
  struct Case {
    const wchar_t* remote;
    int begin;
  } cases[] = {{L"downloads\\ten.bin", 2500}, {L"downloads\\nolength.bin", 0}};
  for (const auto& c : cases) {
    Progress p;
    const fs::path local = dir / "out.bin";
    ASSERT_TRUE(d.GetFile(W(local), c.remote, &p)) << c.remote;
    EXPECT_EQ(p.begins, std::vector<int>{c.begin}) << c.remote;
    // 10000 bytes in blocks of up to 4095 need at least three. More are allowed because a read may
    // return a shorter block.
    EXPECT_GE(p.steps, 3) << c.remote;  // blocks of at most 4095 bytes
    EXPECT_EQ(fs::file_size(local), 10000u) << c.remote;
  }
}

TEST_F(Deployers, AReplyCutShortFailsAndLeavesNoFile) {
  ASSERT_TRUE(StartServer());
  TestDeployer d(L"127.0.0.1");
  const fs::path local = dir / "cut.bin";
  // A partial file must not be left behind, since a later step could take it for a complete
  // download.
  EXPECT_FALSE(d.GetFile(W(local), L"downloads\\cut.bin", nullptr));
  EXPECT_FALSE(fs::exists(local));
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(prompts.Asked()[0].text, L"Failed download file from http://127.0.0.1/downloads\\cut.bin.");
  // The box names the URL and keeps the local path out of its text.
  EXPECT_EQ(prompts.Asked()[0].text.find(W(local)), std::wstring::npos);
}

TEST_F(Deployers, ACancelStopsBetweenBlocks) {
  ASSERT_TRUE(StartServer());
  TestDeployer d(L"127.0.0.1");
  Progress p;
  p.onStep = [&](int steps) {
    if (steps == 3) d.Cancel();
  };
  const fs::path local = dir / "slow.bin";
  // A cancelled transfer returns true and shows no box, so callers must ask IsCancelled() before
  // relying on the file, which has been removed.
  EXPECT_TRUE(d.GetFile(W(local), L"downloads\\slow.bin", &p));
  EXPECT_TRUE(d.IsCancelled());
  // Exactly three: after the flag is set in the third step no further block is reported.
  EXPECT_EQ(p.steps, 3);
  EXPECT_FALSE(fs::exists(local));
  EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(Deployers, HttpsVerifiesTheServer) {
  fs::path cert, key;
  ASSERT_TRUE(nettest::MakeCertificate(dir / "tls-", "127.0.0.1", &cert, &key));
  ASSERT_TRUE(server.Start(dir, cert, key));
  server.Put("downloads/version.ini", "[TRAUMACAD]\nVERSION=4.0\n");
  SDeployerTransport t;
  // Selects HTTPS. No CA file is set yet, so the test's own certificate can't be verified.
  t.security = 1;
  t.port = static_cast<unsigned short>(server.port);
  SetDeployerTransport(t);
  {
    TestDeployer d(L"127.0.0.1");
    EXPECT_EQ(d.GetServerVersion(L"TRAUMACAD", L"VERSION"), L"");
    EXPECT_EQ(prompts.Asked().size(), 1u) << "a refused certificate is a failed connection";
    // The connection is given up before any request is sent, so the log stays empty.
    EXPECT_TRUE(server.RequestLines().empty());
  }
  // With the generated certificate itself as the CA file, the same server is accepted.
  t.caFile = cert.string();
  SetDeployerTransport(t);
  TestDeployer d(L"127.0.0.1");
  EXPECT_EQ(d.GetServerVersion(L"TRAUMACAD", L"VERSION"), L"4.0");
}

TEST_F(Deployers, DictationSettingsFallBackToTheLowerCaseName) {
  ASSERT_TRUE(StartServer());
  TestDeployer d(L"127.0.0.1");
  EXPECT_EQ(d.DownloadDictationIni(), L"");
  server.Put("downloads/dictation.ini", "[Dictation]\nMode=1\n");
  const std::wstring path = d.DownloadDictationIni();
  ASSERT_FALSE(path.empty());
  const fs::path native = plat::NativePath(path);
  // rfind with position 0 is a starts-with test: the local copy gets a temporary name beginning
  // with "tmp".
  EXPECT_EQ(native.filename().string().rfind("tmp", 0), 0u);
  EXPECT_EQ(ReadAll(native), "[Dictation]\nMode=1\n");
  const auto lines = server.RequestLines();
  // Two calls with two requests each: "Dictation.ini" is tried first and the lower-case name only
  // after that fails. The first call found neither.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "GET /downloads\\Dictation.ini HTTP/1.1");
  EXPECT_EQ(lines[3], "GET /downloads\\dictation.ini HTTP/1.1");
  // Temporary files live in a private folder.
  EXPECT_EQ(fs::status(native.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
}

TEST_F(Deployers, LocalVersionRecordsAndProcessWideValues) {
  ASSERT_TRUE(StartServer());
  server.Put("downloads/version.ini", "[VEXETTE]\nVERSION=3.1\n[IMAGECOM]\nVERSION=7.2\n");
  {
    CVexetteDeployer v(L"127.0.0.1");
    ASSERT_TRUE(v.HasServerVersion());
    std::wstring folder;
    ASSERT_TRUE(CVexetteDeployer::GetInstallFolder(&folder));
    // The version is the last folder of the path, so different versions install side by side.
    EXPECT_EQ(folder, CZorDeployer::InstallRoot() + L"\\Vexette\\3.1");
    EXPECT_FALSE(v.IsInstalled());
    v.RecordInstalledVersion();
  }
  // The two products keep their records in different places: VEXETTE under the application data
  // folder, IMAGECOM under the install root. Both use a section named after the server, so
  // versions from several servers don't overwrite one another.
  const std::wstring appData = CZorDeployer::VersionFile(CZorDeployer::AppDataFolder());
  EXPECT_EQ(plat::ReadProfileString(L"SERVER 127.0.0.1", L"VEXETTE", L"", appData), L"3.1");
  {
    CTomtecDeployer t(L"127.0.0.1");
    EXPECT_EQ(CTomtecDeployer::PackageName(), L"TOMTEC-ARENA-7.2.zip");
    EXPECT_TRUE(t.NeedsDeploy());
    t.RecordInstalledVersion();
  }
  const std::wstring root = CZorDeployer::VersionFile(CZorDeployer::InstallRoot());
  EXPECT_EQ(plat::ReadProfileString(L"SERVER 127.0.0.1", L"IMAGECOM", L"", root), L"7.2");
  // Counted before the new objects are built, so a request from their constructors would show in
  // the comparison below.
  const std::size_t asked = server.RequestLines().size();
  // Later objects take the process-wide values: the server is not asked again.
  CVexetteDeployer again(L"127.0.0.1");
  CTomtecDeployer tomtec(L"127.0.0.1");
  EXPECT_EQ(CVexetteDeployer::ServerVersion(), L"3.1");
  EXPECT_EQ(server.RequestLines().size(), asked);
  // Installed in the version's folder with the recorded version: nothing to deploy.
  std::wstring folder;
  CTomtecDeployer::GetInstallFolder(&folder);
  // An empty-looking install is enough here: the program file exists in the 7.2 folder and the
  // record written above also says 7.2.
  WriteFile(plat::NativePath(folder + L"\\ImageCom.exe"), "x");
  EXPECT_FALSE(tomtec.NeedsDeploy());
}

TEST_F(Deployers, UnusableServerVersionsReadAsNone) {
  ASSERT_TRUE(StartServer());
  // Besides the empty version, these contain a backslash, a quote or a slash, characters that
  // IsUsableFolderName refuses.
  for (const char* version : {"", "..\\evil", "3\"1", "a/b"}) {
    // Needed in each round; otherwise the values read in the first one would be kept and the other
    // versions never tried.
    CVexetteDeployer::ResetProcessValues();
    CTomtecDeployer::ResetProcessValues();
    server.Put("downloads/version.ini",
               std::string("[VEXETTE]\nVERSION=") + version + "\n[IMAGECOM]\nVERSION=" + version + "\n");
    CVexetteDeployer v(L"127.0.0.1");
    CTomtecDeployer t(L"127.0.0.1");
    // Taken after both constructors have read the version file, so the calls below must add no
    // request at all.
    const std::size_t asked = server.RequestLines().size();
    // Starts non-empty to prove that a failing GetInstallFolder clears its output.
    std::wstring folder = L"x";
    EXPECT_FALSE(CVexetteDeployer::GetInstallFolder(&folder)) << version;
    EXPECT_TRUE(folder.empty());
    EXPECT_FALSE(v.HasServerVersion());
    EXPECT_FALSE(v.IsInstalled());
    EXPECT_FALSE(v.DownloadAndInstall(nullptr));
    EXPECT_FALSE(t.HasServerVersion());
    EXPECT_FALSE(t.NeedsDeploy());
    EXPECT_EQ(server.RequestLines().size(), asked) << "no transfer";
  }
}

TEST_F(Deployers, DownloadedProgramsAreNeverRun) {
  ASSERT_TRUE(StartServer());
  const fs::path marker = dir / "ran";
  // Leaves a marker file if anything executes it, whatever its file name says, so a run would be
  // noticed.
  const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  server.Put("downloads/version.ini", "[Oqa]\nVERSION=5\n[FRAMESENDAPI]\nVERSION=2.0\n");
  server.Put("downloads/runtime/oqa/PicturixSetup.exe", script);
  server.Put("downloads/runtime/FramesendInterface/2.0/FramesendInterfaceSetup.msi", script);
  COqaDeployer oqa(L"127.0.0.1");
  EXPECT_FALSE(oqa.DownloadAndInstall(nullptr));
  // The refused installer is deleted as well. AppDataFolder() and TslGetTempPath() are joined
  // without a separator, unlike InstallRoot(), which needs one added.
  EXPECT_FALSE(fs::exists(plat::NativePath(CZorDeployer::AppDataFolder() + L"PicturixSetup.exe")));
  CFramesendApiDeployer framesend(L"127.0.0.1");
  ASSERT_TRUE(framesend.HasServerVersion());
  EXPECT_FALSE(framesend.IsUpToDate());
  EXPECT_FALSE(framesend.DownloadAndInstall(nullptr));
  EXPECT_FALSE(fs::exists(plat::NativePath(TslGetTempPath() + L"FramesendInterfaceSetup.msi")));
  EXPECT_FALSE(fs::exists(marker));
  const auto lines = server.RequestLines();
  // Shows that the installer was requested, under its version's folder, so the refusal is not just
  // a download that never began.
  EXPECT_EQ(lines.back(),
            "GET /downloads\\runtime\\FramesendInterface\\2.0\\FramesendInterfaceSetup.msi HTTP/1.1");
  EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(Deployers, PackagesAreExtractedInsideTheirFolderAndCanBeCancelled) {
  ASSERT_TRUE(StartServer());
  server.Put("downloads/version.ini", "[IMAGECOM]\nVERSION=7.2\n");
  // A package with a name leaving the folder, the program and a readme.
  const fs::path zip = dir / "pkg.zip";
  // Python's writestr stores "../escaped.txt" as given, which provides an entry that would land
  // one level above the install folder.
  ASSERT_TRUE(nettest::RunTool(
      "python3", {L"-c",
                  L"import sys, zipfile\n"
                  L"z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                  L"z.writestr('../escaped.txt', 'out')\n"
                  L"z.writestr('ImageCom.exe', 'program')\n"
                  L"z.writestr('readme.txt', 'text')\n"
                  L"z.close()\n",
                  W(zip)}));
  server.Put("downloads/runtime/Tomtec/TOMTEC-ARENA-7.2.zip", ReadAll(zip));
  CTomtecDeployer t(L"127.0.0.1");
  ASSERT_TRUE(t.Download(nullptr));
  Progress p;
  EXPECT_FALSE(t.Extract(&p)) << "the extracted program fails the signature check";
  std::wstring folder;
  ASSERT_TRUE(CTomtecDeployer::GetInstallFolder(&folder));
  const fs::path native = plat::NativePath(folder);
  EXPECT_TRUE(fs::exists(native / "readme.txt"));
  // Only the program that fails the check is removed; the readme from the same package stays.
  EXPECT_FALSE(fs::exists(native / "ImageCom.exe"));
  EXPECT_FALSE(fs::exists(native.parent_path() / "escaped.txt"));
  // Extract deletes the package even when it fails, so another attempt has to download it again.
  EXPECT_FALSE(fs::exists(plat::NativePath(TslGetTempPath() + L"TOMTEC-ARENA-7.2.zip")));
  EXPECT_FALSE(t.IsInstalled());

  // A cancelled deployer stops the transfer and the extraction.
  fs::remove_all(native);
  // Has to come before Cancel, because a cancelled deployer refuses to download.
  ASSERT_TRUE(t.Download(nullptr));
  t.Cancel();
  EXPECT_FALSE(t.Download(nullptr));
  // A zero timeout only polls: the event must already be signalled, and nothing waits.
  EXPECT_EQ(t.CancelEvent()->Wait(0), WAIT_OBJECT_0);
  EXPECT_FALSE(t.Extract(nullptr));
  EXPECT_FALSE(fs::exists(native / "readme.txt"));
}

TEST_F(Deployers, EchoProductRecords) {
  ASSERT_TRUE(StartServer());
  server.Put("downloads/version.ini", "[4DMV]\nVersion=2.0\n[4DLV]\nVersion=1.5\n");
  // 4DMV installed with a newer local record; 4DLV not installed.
  const std::wstring program = GetProgramFilesX86Dir() +
                               L"Norvale Healthcare\\Sonavek PC Plugin\\Factory\\target\\TomTec\\"
                               L"4DMV-Assessment\\4DMV-Assessment2.exe";
  WriteFile(plat::NativePath(program), "x");
  const std::wstring record = CZorDeployer::VersionFile(CZorDeployer::InstallRoot());
  // The install root must exist before the record file can be written into it.
  CreateDirectoryTree(CZorDeployer::InstallRoot());
  plat::WriteProfileString(L"4DMV", L"Version", L"3.0", record);
  CSonavekDeployer s(L"127.0.0.1");
  // The version file has no section for this application, so it reads the same as an unknown key.
  EXPECT_EQ(s.Check(L"Spvc"), 2);
  EXPECT_EQ(s.Check(L"unknown"), 2);
  // The server offers 2.0 and the record says 3.0, so the comparison gives -1: the local copy is
  // newer.
  EXPECT_EQ(s.Check(L"4DMV-Assessment"), -1);
  EXPECT_EQ(s.Check(L"4DLV-Function"), 1);
  EXPECT_EQ(s.GetServerVersionOf(L"4DLV-Function"), L"1.5");
  // Four fresh downloads of the version file, one per application.
  EXPECT_EQ(server.RequestLines().size(), 4u);
  EXPECT_FALSE(s.Download(nullptr, L"Spvc")) << "no such installer on the server";
  // An unknown key has nothing to fetch and counts as success.
  EXPECT_TRUE(s.Download(nullptr, L"unknown"));
  s.CommitVersion(L"4DLV-Function");
  // The record uses the version section "4DLV", not the application key "4DLV-Function".
  EXPECT_EQ(plat::ReadProfileString(L"4DLV", L"Version", L"", record), L"1.5");
  s.Cancel();
  // The same call succeeded before Cancel, so cancellation takes precedence over the unknown key.
  EXPECT_FALSE(s.Download(nullptr, L"unknown"));
  EXPECT_EQ(s.CancelEvent()->Wait(0), WAIT_OBJECT_0);
}

TEST_F(Deployers, EchoProductEnvironmentAndDotNet) {
  ::unsetenv("TARGET_ROOT");
  SetSonavekEnvironment();
  std::wstring value;
  ASSERT_TRUE(plat::GetEnv(std::wstring_view(L"TARGET_ROOT"), value));
  EXPECT_EQ(value, L"C:\\Program Files\\Norvale Healthcare\\Sonavek PC Plugin\\Factory\\target");
  ASSERT_TRUE(plat::GetEnv(std::wstring_view(L"TomTec_Log"), value));
  EXPECT_EQ(value, L"C:\\Program Files\\Norvale Healthcare\\Sonavek PC Plugin\\Log\\");
  ASSERT_TRUE(plat::GetEnv(std::wstring_view(L"Spvci_HOST"), value));
  EXPECT_EQ(value, L"Kexalview");
  ::setenv("TARGET_ROOT", "/mine", 1);
  ::setenv("Spvci_HOST", "other", 1);
  // TARGET_ROOT now exists, so the call must leave the whole set alone, including the changed
  // Spvci_HOST.
  SetSonavekEnvironment();
  ASSERT_TRUE(plat::GetEnv(std::wstring_view(L"Spvci_HOST"), value));
  EXPECT_EQ(value, L"other");

  EXPECT_FALSE(IsDotNetReady());
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::reg::CreateKey(plat::HKEY_LOCAL_MACHINE,
                                 L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", &key),
            ERROR_SUCCESS);
  // One below the accepted minimum; 379893 itself must pass, so the limit is inclusive.
  plat::reg::SetDword(key, L"Release", 379892);
  EXPECT_FALSE(IsDotNetReady());
  plat::reg::SetDword(key, L"Release", 379893);
  EXPECT_TRUE(IsDotNetReady());
  plat::reg::CloseKey(key);
}

TEST_F(Deployers, RegistryChecksOfInstalledApplications) {
  struct U {
    const wchar_t* host;
    const wchar_t* url;
  } urls[] = {{L"pacs", L"http://pacs/downloads/runtime/Bonedraft/"},
              {L"https://pacs\\x", L"https://pacs/x/downloads/runtime/Bonedraft/"}};
  for (const auto& u : urls) EXPECT_EQ(CTraumaCadDeployer(u.host).GetDownloadUrl(), u.url);
  // The first vendor key found decides the vendor and the hive; the URL keeps "Bonedraft".
  SetRegString(plat::HKEY_CURRENT_USER, L"Software\\Splintwork\\TraumaCad", L"Version", L"5.3");
  CTraumaCadDeployer trauma(L"pacs");
  plat::HKEY hive = nullptr;
  EXPECT_EQ(trauma.FindTraumaCadKey(&hive), L"Splintwork");
  EXPECT_EQ(hive, plat::HKEY_CURRENT_USER);
  EXPECT_EQ(trauma.GetDownloadUrl(), L"http://pacs/downloads/runtime/Bonedraft/");
  EXPECT_TRUE(trauma.IsInstalled());
  // The major version is the first part of the registry's "5.3".
  EXPECT_EQ(trauma.GetCurrentTraumaCadMajorVersion(), 5);

  // Halvorn: only a plain path to something that exists reads as installed.
  const fs::path server = dir / "halvorn.exe";
  WriteFile(server, "x");
  const wchar_t* key = L"CLSID\\{6B462EB2-C09F-11d0-9AE7-0800098B24EE}\\LocalServer32";
  CHalvornDeployer halvorn(L"pacs");
  EXPECT_FALSE(halvorn.IsInstalled());
  // The value is taken as a path as it stands: quotes and arguments are not stripped, so this one
  // names no existing file even though the program is there.
  SetRegString(plat::HKEY_CLASSES_ROOT, key, L"", L"\"" + W(server) + L"\" /automation");
  EXPECT_FALSE(halvorn.IsInstalled());
  SetRegString(plat::HKEY_CLASSES_ROOT, key, L"", W(server));
  EXPECT_TRUE(halvorn.IsInstalled());
  EXPECT_FALSE(halvorn.HasServerVersion());
  EXPECT_FALSE(halvorn.DownloadAndInstall(nullptr));

  COqaDeployer oqa(L"pacs");
  EXPECT_FALSE(oqa.IsInstalled());
  SetRegString(plat::HKEY_LOCAL_MACHINE,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brevstation",
               L"DisplayVersion", L"5.1");
  EXPECT_EQ(oqa.GetBrevstationVersion(), L"5.1");
  EXPECT_FALSE(CQuentaDeployer(L"pacs").IsInstalled());
}

}  // namespace
