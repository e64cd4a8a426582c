// The document managers against python3 http.server with Basic authentication: list pages
// answered 200, 401, 404 and 500, lists with and without links, a list whose entity names a
// local file, and the ECG server's reachability check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "viewer/priors/model/document_mngr.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty string when the file is missing, so an absent port file becomes an empty port
// and SetUp reports it.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// All tests of the suite share one server process, its port and its directory. The requests log
// therefore holds the requests of every test run so far, and a check that something is absent from
// it covers the earlier tests too.
class PriorsDocumentServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = plat::TempDir() / ("zor_priors_docs_" + std::to_string(plat::ProcessId()));
    fs::remove_all(s_dir);
    fs::create_directories(s_dir);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {(fs::path(ZOR_TEST_DATA) / "document_server.py").wstring(), s_dir.wstring()};
    // The server announces itself by writing its port file, polled here for up to 20 seconds. The
    // tick difference is unsigned, so it stays right when the counter wraps. If the start fails,
    // the wait is skipped and the port stays empty.
    if (s_process.Start(start) == ERROR_SUCCESS)
      for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 20000; plat::Sleep(20))
        if (fs::exists(s_dir / "port")) break;
    s_port = Slurp(s_dir / "port");
  }
  static void TearDownTestSuite() {
    // The server is asked to end through a stop file and is terminated only if it has not ended
    // after 10 seconds. Its directory is removed after that, as the server uses it until then.
    std::ofstream((s_dir / "stop").string()).put('\n');
    if (s_process.IsStarted() && s_process.Wait(10000) != WAIT_OBJECT_0) s_process.Terminate(1);
    // The overload with an error code does not throw, so a file that can't be removed does not
    // disturb the teardown.
    std::error_code ignored;
    fs::remove_all(s_dir, ignored);
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an empty
  // port.
  void SetUp() override { ASSERT_FALSE(s_port.empty()) << "no document server"; }
  static std::wstring Port() { return std::wstring(s_port.begin(), s_port.end()); }

  static fs::path s_dir;
  static std::string s_port;
  static plat::Process s_process;
};
fs::path PriorsDocumentServer::s_dir;
std::string PriorsDocumentServer::s_port;
plat::Process PriorsDocumentServer::s_process;

TEST_F(PriorsDocumentServer, ReportListsByStatus) {
  CDMSDocumentMngr reports;
  // The password holds a colon, an at sign and a space, characters with a meaning of their own in
  // a URL or in a "user:password" pair. The log's "auth=ok" shows that it arrives whole.
  reports.SetServerSettings(L"127.0.0.1", Port(), L"doc", L"s3cret:@ x");
  struct Case {
    std::wstring key;
    std::size_t documents;
    bool fetched;
    const wchar_t* message;
  } cases[] = {
      {L"ok", 1, true, L""},
      {L"gone", 1, true, L""},  // a 404 page is read like any list
      {L"two", 0, true, L""},
      {L"bad", 0, false, L"Failed to retrieve documents from 127.0.0.1.\n"},
      {L"err", 0, false, L"Failed to connect to the server 127.0.0.1."},
  };
  for (const Case& c : cases) {
    // A new list for each key, so the size counts this answer's documents alone.
    DocList docs;
    reports.GetDocuments(c.key, &docs);
    EXPECT_EQ(docs.size(), c.documents) << c.key.size();
    EXPECT_EQ(reports.LastFetchSucceeded(), c.fetched);
    if (!c.fetched) {
      EXPECT_EQ(reports.GetStatusMessage(), c.message);
    }
  }
  DocList docs;
  reports.GetDocuments(L"ok", &docs);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]->GetDocId(), L"1");
  EXPECT_EQ(docs[0]->GetType(), L"CT");
  EXPECT_EQ(docs[0]->GetTitle(), L"Chest");
  EXPECT_EQ(docs[0]->GetLink(), L"http://docs/1");
  // An entity naming a local file: the file's text reaches no document.
  reports.GetDocuments(L"xxe", &docs);
  for (const DocPtr& d : docs) EXPECT_EQ(d->GetTitle().find(L"TOPSECRET"), std::wstring::npos);
  const std::string log = Slurp(s_dir / "requests.log");
  EXPECT_NE(log.find("/cisreport/ciscgi.exe?VIEW=REPORTS&STUDYYIUID=ok auth=ok"), std::string::npos);
  // Each key asked once; the local file named by the entity is never read into a document.
  EXPECT_EQ(log.find("STUDYYIUID=ok auth", log.find("STUDYYIUID=ok auth") + 1), std::string::npos);
  EXPECT_EQ(log.find("TOPSECRET"), std::string::npos);
}

TEST_F(PriorsDocumentServer, WrongPasswordIsDeniedAndNothingIsFetchedBeforeSetUp) {
  CDMSDocumentMngr reports;
  DocList docs;
  // No server is set yet, so the list stays empty.
  reports.GetDocuments(L"ok", &docs);
  EXPECT_TRUE(docs.empty());
  CPriorStudy prior;
  // The default study is looked up under the empty key: the call for "ok" above does not make it
  // known, the call for "" below does.
  EXPECT_FALSE(reports.HasDocumentsFor(prior));
  reports.GetDocuments(L"", &docs);
  EXPECT_TRUE(reports.HasDocumentsFor(prior));  // entered empty: asked again only after clearing
  reports.SetServerSettings(L"127.0.0.1", Port(), L"doc", L"wrong");
  reports.GetDocuments(L"", &docs);
  // A request for the empty key would be logged with a space right after the equals sign. None may
  // appear, even now that a server is set.
  EXPECT_EQ(Slurp(s_dir / "requests.log").find("STUDYYIUID= "), std::string::npos);
  // "ok" was already asked before the server was set. Without clearing, that held entry would
  // answer the next call, and the wrong password would never be tried.
  reports.ClearDocuments();
  reports.GetDocuments(L"ok", &docs);
  EXPECT_TRUE(docs.empty());
  EXPECT_FALSE(reports.LastFetchSucceeded());
  EXPECT_EQ(reports.GetStatusMessage(),
            L"Zavazu to the server 127.0.0.1 denied. Please make sure the username and password are correct.");
}

TEST_F(PriorsDocumentServer, EcgAddressCarriesNoCredentialsAndTheCheckAuthenticates) {
  CECGDocumentMngr ecg;
  ecg.SetServerSettings(L"127.0.0.1", Port(), L"doc", L"s3cret:@ x");
  const std::wstring url = ecg.BuildUrl(L"PID 1");
  // The patient id goes into the address as it is, with its space unescaped.
  EXPECT_EQ(url, L"http://127.0.0.1:" + Port() + L"/TestPage.asp?PID=PID 1&Server1=on");
  EXPECT_EQ(url.find(L"s3cret"), std::wstring::npos);
  // Fetch hands back the address it was given when the server accepts the request and an empty
  // string when it does not, so the caller can open the result directly.
  EXPECT_EQ(ecg.Fetch(ecg.BuildUrl(L"7")), ecg.BuildUrl(L"7"));
  EXPECT_TRUE(ecg.LastFetchSucceeded());
  ecg.SetServerSettings(L"127.0.0.1", Port(), L"doc", L"nope");
  EXPECT_EQ(ecg.Fetch(ecg.BuildUrl(L"7")), L"");
  // A refused password gives the same message here as a server that can't be reached, unlike the
  // report lists, which have a message for denied access.
  EXPECT_EQ(ecg.GetStatusMessage(), L"Failed to connect to the server 127.0.0.1.");
  EXPECT_NE(Slurp(s_dir / "requests.log").find("/TestPage.asp?PID=7&Server1=on auth=ok"), std::string::npos);
}

}  // namespace
