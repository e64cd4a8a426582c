// The first road end to end: the pacs-standin program on loopback, driven by the real curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "reply_parser.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace standin_test;

namespace {

// Runs the server program on loopback and drives it with the real curl, checking status, headers,
// body bytes and the request log. The fixture's SetUp makes a certificate and the common
// configuration lines; a test then calls Start, which launches the process, and after that Login,
// whose id pair Base turns into the session part of later request targets. Curl runs one request
// and gathers its outcome in a CurlResult. Tests that read the log drop server_ first. The last
// test does without the fixture and builds certificate, user and configuration with the program's
// own commands.
struct CurlResult {
  int status = 0;
  std::string rawHeaders;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class StandinExchange : public testing::Test {
 protected:
  // Port 0 lets the system choose free ports, so runs do not collide; the chosen ones are read
  // back from server_ after Start.
  void SetUp() override {
    cert_ = tmp_.path() / "cert.pem";
    const fs::path key = tmp_.path() / "key.pem";
    ASSERT_EQ(MakeTestCertificate(cert_, key), 0);
    serverLines_ = "http_port = 0\nhttps_port = 0\ncertificate = " + cert_.string() +
                   "\nprivate_key = " + key.string() +
                   "\nlog = " + (tmp_.path() / "requests.log").string() + "\n";
  }

  // May be called again in one test to go on with other settings. Sessions of the earlier process
  // are then gone, so a test that needs one must log in anew.
  void Start(const std::string& extra = {}) {
    const fs::path config = WriteTestConfig(tmp_.path(), serverLines_ + extra);
    // The old process object goes first. With the assignment alone, the new one would be
    // constructed while the old still ran on the same folder and log.
    server_.reset();
    server_ = std::make_unique<StandinProcess>(config, ZOR_SAMPLES_DIR, tmp_.path());
    // An ASSERT in a helper leaves just the helper: the calling test carries on after a failure
    // here.
    ASSERT_NE(server_->httpsPort, 0);
  }

  // Needs a prior Start, since the port comes from server_.
  std::string Https(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(server_->httpsPort) + target;
  }
  std::string Http(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->httpPort) + target;
  }

  // Runs one curl process per call, so no connection or cookie carries over between calls; a test
  // that wants the cookie passes it in extra. Both output files have fixed names, so calls must
  // not overlap.
  CurlResult Curl(const std::string& url, const std::string& extra = {}) const {
    const fs::path headers = tmp_.path() / "headers.txt", body = tmp_.path() / "body.bin";
    std::string code;
    // Without the removal, a failed request would be judged by the headers and body of the call
    // before it.
    fs::remove(headers);  // a request without a reply leaves neither
    fs::remove(body);
    // The extra text goes to the shell unquoted so that it can hold several options; callers must
    // quote paths in it themselves. The proxy option keeps proxy settings of the environment from
    // diverting loopback requests.
    Shell("curl -sS --noproxy '*' --cacert " + Quote(cert_.string()) + " -D " +
              Quote(headers.string()) + " -o " + Quote(body.string()) + " -w '%{http_code}' " +
              extra + " " + Quote(url),
          &code);
    CurlResult r;
    // curl prints 000 when no reply came, which also becomes 0.
    r.status = code.empty() ? 0 : std::stoi(code);
    r.body = Slurp(body);
    r.rawHeaders = Slurp(headers);
    std::istringstream in(r.rawHeaders);
    std::string line;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      // Skips the status line and the blank line at the end of the headers.
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // The cast matters because tolower is undefined for negative char values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      // From "Content-Length: 5\r" the value starts as " 5\r", loses its leading blank here and
      // its carriage return in the next step, leaving "5". A value of blanks alone is erased
      // whole.
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      // A repeated header keeps its last value; rawHeaders still has them all.
      r.headers[name] = value;
    }
    return r;
  }

  // Ends in "&" so that callers can append further parameters directly. The password is escaped
  // here and must be passed plain.
  static std::string LoginQuery(const std::string& password = kPassword) {
    return "?institution=&login=" + std::string(kUser) + "&password=" + Escape(password) + "&";
  }

  // Logs in with sessioninfo over HTTPS; returns (session id, web session id).
  std::pair<std::string, std::string> Login() {
    CurlResult r = Curl(Https("/sessioninfo" + LoginQuery()));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(r.status, 200);
    const ControlFile f = ParseControlFile(r.body);
    return {f.Value("Account", "SessionID"), f.Value("Account", "WebSessionID")};
  }

  // The order in the pair matters: the web session id goes into the path and the session id into
  // the query. The pair {"E", "W"} gives ";jsessionid=W?exid=E&", ready for more parameters.
  static std::string Base(const std::pair<std::string, std::string>& ids) {
    return ";jsessionid=" + ids.second + "?exid=" + ids.first + "&";
  }

  TempDir tmp_;
  fs::path cert_;
  std::string serverLines_;
  // Declared last and so destroyed first, while the folder object the process was started with
  // still exists.
  std::unique_ptr<StandinProcess> server_;
};

// Upper-case hex digits do not pass.
bool IsHex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// One long session on purpose: the ids from the start-up reply are used by all later steps, and
// check-out, mark and check-in each show up in a later start-up. Moving a step changes what the
// ones after it must expect.
TEST_F(StandinExchange, FirstRoadWithCurl) {
  Start();
  // Start-up request as the viewer sends it before it has a session: login query first.
  CurlResult startup = Curl(Https(
      "/viewerstartup" + LoginQuery() +
      "CompareMode=0&LockStudyView=true&MonitorConfiguration=1&ScreenSizeX=1920&ScreenSizeY=1080&"
      "pid=4242&study=CTPHANTOM"));
  ASSERT_EQ(startup.status, 200);
  EXPECT_EQ(startup.headers.count("error_code"), 0u);
  EXPECT_EQ(startup.headers.count("error_message"), 0u);
  const StartupReply reply = ParseStartupReply(startup.body);
  ASSERT_TRUE(reply.errors.empty()) << reply.errors.front();
  ASSERT_EQ(reply.tagOrder,
            (std::vector<std::string>{"sessionInfo", "ResponseInfo", "sysconfig", "study"}));

  const ControlFile session = ParseControlFile(reply.files.at("sessionInfo"));
  // Same order as Login returns, so that Base accepts the pair.
  const std::pair<std::string, std::string> ids{session.Value("Account", "SessionID"),
                                                session.Value("Account", "WebSessionID")};
  EXPECT_TRUE(IsHex32(ids.first));
  EXPECT_TRUE(IsHex32(ids.second));
  EXPECT_NE(ids.first, ids.second);
  EXPECT_EQ(session.Value("Account", "AccountName"), kUser);
  EXPECT_EQ(session.Value("Account", "FullName"), "Demo Reader");
  EXPECT_NE(session.Find("Server Time Zone"), nullptr);
  // rfind with position 0 looks at the start alone, so a result of 0 means the cookie header
  // begins with this text.
  EXPECT_EQ(startup.headers.at("set-cookie").rfind("JSESSIONID=" + ids.second + ";", 0), 0u);
  EXPECT_EQ(ParseControlFile(reply.files.at("ResponseInfo")).Value("STATUS", "StatusCode"), "0");
  const ControlFile sys = ParseControlFile(reply.files.at("sysconfig"));
  EXPECT_EQ(sys.Value("DICOM_SAVE_OPTION", "Save GSPS"), "PS");
  EXPECT_EQ(sys.Value("LOCAL_OFFLINE", "MoveTimeout"), "100");

  // The essentials come first, then one section per image.
  EXPECT_TRUE(reply.essentialsEnded);
  // Six sections, the ones named in the loop below; image sections must not come before the
  // marker.
  EXPECT_EQ(reply.sectionsBeforeEssentialsEnd, 6u);
  const ControlFile study = ParseControlFile(reply.study);
  for (const char* s :
       {"STUDY_DATA", "PATIENT_DATA", "READING", "General", "TIME_FORMATS", "SERIES#1"})
    EXPECT_NE(study.Find(s), nullptr) << s;
  EXPECT_EQ(study.Value("STUDY_DATA", "Study Name"), "CTPHANTOM");
  EXPECT_EQ(study.Value("STUDY_DATA", "Modality"), "CT");
  EXPECT_EQ(study.Value("STUDY_DATA", "Study Date"), "01/15/2024");
  EXPECT_EQ(study.Value("PATIENT_DATA", "Patient Name"), "PHANTOM,CT");
  EXPECT_EQ(study.Value("SERIES#1", "Number of Image"), "120");
  EXPECT_EQ(study.Value("IMAGE#1#1", "Rescale Intercept"), "-1024");
  EXPECT_EQ(study.Value("IMAGE#1#1", "Pixel Representation"), "1");
  EXPECT_EQ(study.Value("IMAGE#1#2", "Image Position Patient"), "-159.6875\\-159.6875\\-1.2500");

  // The smart-hanging-protocol request every start-up waits for.
  CurlResult shp =
      Curl(Https("/shpservlet" + LoginQuery() +
                 "MonitorConfiguration=1&ScreenSizeX=1920&ScreenSizeY=1080&action=viewerstartup&"
                 "institution=&isCurrent=y&login=demo&priors=&study=CTPHANTOM"));
  EXPECT_EQ(shp.status, 200);
  EXPECT_EQ(ParseStartupReply(shp.body).tagOrder, std::vector<std::string>{"shp"});

  // Check-out follows the study load.
  CurlResult co =
      Curl(Https("/process_command" + Base(ids) + "action=CheckOut&list=CTPHANTOM%20&pid=4242"));
  ASSERT_EQ(co.status, 200);
  const ControlFile checkout = ParseControlFile(co.body);
  EXPECT_EQ(checkout.Value("CheckOut", "CheckOutUser"), kUser);
  // The request listed the study with a trailing encoded space; the name read from the reply has
  // none.
  EXPECT_EQ(checkout.Value("CheckOut", "StudyId"), "CTPHANTOM");
  EXPECT_EQ(
      Curl(Https("/process_command" + Base(ids) + "action=KeepCheckOut&list=CTPHANTOM%20&pid=4242"))
          .status,
      200);

  // Every image with getimage, in one curl run over one connection, with the session cookie.
  std::vector<std::string> files;
  // Stops at the first number without a section, so a hole in the numbering would shorten the list
  // and fail the count of 120.
  for (int i = 1; study.Find("IMAGE#1#" + std::to_string(i)); ++i)
    files.push_back(study.Value("IMAGE#1#" + std::to_string(i), "Image File"));
  ASSERT_EQ(files.size(), 120u);
  const fs::path fetched = tmp_.path() / "fetched";
  fs::create_directories(fetched);
  std::string curlConfig;
  // Output names count from 0 while the sections count from 1: IMAGE#1#1 is saved as 0.raw. The
  // comparison with the dumps below uses the same index.
  for (size_t i = 0; i < files.size(); ++i)
    curlConfig += "url = \"" + Https("/getimage" + Base(ids) + "url=" + Escape(files[i])) +
                  "\"\noutput = \"" + (fetched / (std::to_string(i) + ".raw")).string() + "\"\n";
  WriteFile(tmp_.path() / "getimage.curl", curlConfig);
  std::string statuses;
  // The doubled backslash leaves "\n" for curl to expand, giving one status line per transfer to
  // check below.
  ASSERT_EQ(Shell("curl -sS --noproxy '*' --cacert " + Quote(cert_.string()) + " -b JSESSIONID=" +
                      ids.second + " -w '%{http_code} %{content_type} %{size_download}\\n' -K " +
                      Quote((tmp_.path() / "getimage.curl").string()),
                  &statuses),
            0);
  std::istringstream st(statuses);
  std::string line;
  int count = 0;
  while (std::getline(st, line)) {
    // 524288 is 512 x 512 pixels of two bytes.
    EXPECT_EQ(line, "200 application/raw 524288") << "image " << count;
    ++count;
  }
  EXPECT_EQ(count, 120);

  // Byte for byte what dcmdump +W writes for each file.
  const fs::path dumped = tmp_.path() / "dumped";
  fs::create_directories(dumped);
  std::string command = "dcmdump +W " + Quote(dumped.string());
  // Dump names come from the file name without its folder, which works because the images of this
  // study have distinct names.
  for (const auto& f : files) command += " " + Quote((fs::path(ZOR_SAMPLES_DIR) / f).string());
  ASSERT_EQ(Shell(command), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string expected =
        Slurp(dumped / (fs::path(files[i]).filename().string() + ".0.raw"));
    // Checks the reference first, so that a missing or short dump is not mistaken for a wrong
    // reply.
    ASSERT_EQ(expected.size(), 524288u) << files[i];
    EXPECT_TRUE(Slurp(fetched / (std::to_string(i) + ".raw")) == expected) << files[i];
  }

  // The rest of the first cut.
  CurlResult u1 = Curl(Https("/getuniqid" + Base(ids)));
  // The same servlet must also answer a POST with an empty body, and with a different id.
  CurlResult u2 = Curl(Https("/getuniqid" + Base(ids)), "-X POST -d ''");
  EXPECT_EQ(u1.body.rfind("2.25.", 0), 0u);
  // The prefix "2.25." has 5 characters and a 128-bit number at most 39 decimal digits, together
  // 44.
  EXPECT_LE(u1.body.size(), 44u);
  EXPECT_EQ(u2.body.rfind("2.25.", 0), 0u);
  EXPECT_NE(u1.body, u2.body);
  EXPECT_EQ(
      Curl(Https("/studylist" + Base(ids) + "Command=GetMaxSeriesNumber&ncdstudy=CTPHANTOM")).body,
      "1");
  CurlResult mark = Curl(Https("/modifystudy" + Base(ids) + "action=markDictated&id=CTPHANTOM"));
  EXPECT_EQ(mark.status, 200);
  EXPECT_TRUE(mark.body.empty());

  // A second start-up with the session: no new session, the reading state shows the marks.
  CurlResult again = Curl(Https("/viewerstartup" + Base(ids) + "CompareMode=0&study=CTPHANTOM"));
  const StartupReply r2 = ParseStartupReply(again.body);
  // The request named a living session, so the reply leaves out the section that hands out ids.
  EXPECT_EQ(r2.files.count("sessionInfo"), 0u);
  const ControlFile s2 = ParseControlFile(r2.study);
  EXPECT_EQ(s2.Value("READING", "CheckOutUser"), kUser);
  EXPECT_EQ(s2.Value("READING", "DictatedUser"), kUser);
  EXPECT_EQ(
      Curl(Https("/process_command" + Base(ids) + "action=CheckIn&list=CTPHANTOM%20&pid=4242"))
          .status,
      200);
  // Check-in undoes the check-out made earlier, so a third start-up names no user there.
  EXPECT_EQ(ParseControlFile(ParseStartupReply(
                                 Curl(Https("/viewerstartup" + Base(ids) + "study=CTPHANTOM")).body)
                                 .study)
                .Value("READING", "CheckOutUser"),
            "");

  // The log has every request but no password and no session id.
  server_.reset();
  const std::string log = Slurp(tmp_.path() / "requests.log");
  EXPECT_NE(log.find("/getimage;jsessionid=***?exid=***&url="), std::string::npos);
  EXPECT_NE(log.find("password=***"), std::string::npos);
  // Searched both escaped, as it stood in the request target, and plain, as it would look after
  // decoding.
  EXPECT_EQ(log.find(Escape(kPassword)), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(ids.first), std::string::npos);
  EXPECT_EQ(log.find(ids.second), std::string::npos);
}

// A wrong password, an empty one, an unknown login and a bad login on the start-up request all get
// the same 401. The correct login afterwards shows that five failures in a row do not lock the
// account.
TEST_F(StandinExchange, WrongPasswordIsRefusedWith401) {
  Start();
  const char* wrong[] = {"s3cret pass word", "", "S3CRET PASS+WORD"};
  for (const char* pw : wrong) {
    CurlResult r = Curl(Https("/sessioninfo" + LoginQuery(pw)));
    EXPECT_EQ(r.status, 401) << pw;
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(Curl(Https("/sessioninfo?institution=&login=nobody&password=x&")).status, 401);
  EXPECT_EQ(Curl(Https("/viewerstartup" + LoginQuery("bad") + "study=CTPHANTOM")).status, 401);
  EXPECT_EQ(Curl(Https("/sessioninfo" + LoginQuery())).status, 200);
  server_.reset();
  const std::string log = Slurp(tmp_.path() / "requests.log");
  EXPECT_NE(log.find(" 401 "), std::string::npos);
  EXPECT_EQ(log.find("S3CRET"), std::string::npos);
}

TEST_F(StandinExchange, UnknownSessionGetsTheSessionError) {
  Start();
  // Well formed, 32 lower-case hex digits each, but never issued by this server.
  const std::pair<std::string, std::string> bogus{std::string(32, 'a'), std::string(32, 'b')};
  // The middle element is spelled as std::string because all elements of the braced list must have
  // one type for the loop to compile.
  for (const std::string& target :
       {"/getimage" + Base(bogus) + "url=CTPHANTOM%2FS1%2FIM0001.DCM",
        std::string("/getimage?url=x"),
        "/process_command" + Base(bogus) + "action=CheckOut&list=CTPHANTOM%20&pid=1"}) {
    CurlResult r = Curl(Https(target));
    EXPECT_EQ(r.status, 200) << target;
    // Indexing the map yields an empty string for an absent header, so the check fails with a
    // message where at() would throw. Session errors travel in headers under status 200.
    EXPECT_EQ(r.headers["error_code"], "12") << target;
    EXPECT_EQ(r.headers["error_message"], "Session not found") << target;
    EXPECT_TRUE(r.body.empty()) << target;
  }
  // A cookie alone identifies the session as well; a bogus one does not.
  const auto ids = Login();
  // The cookie carries the web session id, the second of the pair.
  EXPECT_EQ(Curl(Https("/getimage?url=CTPHANTOM%2FS1%2FIM0001.DCM"), "-b JSESSIONID=" + ids.second)
                .status,
            200);
  EXPECT_EQ(
      Curl(Https("/getimage?url=CTPHANTOM%2FS1%2FIM0001.DCM"), "-b JSESSIONID=" + bogus.second)
          .headers["error_code"],
      "12");
}

TEST_F(StandinExchange, ExpiredSessionGetsTheExpiryError) {
  // Expiry has its own code, 13, apart from the 12 of an unknown session. The first image request
  // must follow the login within the 0.3 s, and the 600 ms sleep is twice that.
  Start("session_timeout = 0.3\n");
  const auto ids = Login();
  ASSERT_EQ(Curl(Https("/getimage" + Base(ids) + "url=CTPHANTOM%2FS1%2FIM0001.DCM")).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  CurlResult r = Curl(Https("/getimage" + Base(ids) + "url=CTPHANTOM%2FS1%2FIM0001.DCM"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["error_code"], "13");
  EXPECT_EQ(r.headers["error_message"], "Session expired");
  EXPECT_TRUE(r.body.empty());
}

TEST_F(StandinExchange, ImageNamesOutsideTheArchiveAreRefused) {
  Start();
  const auto ids = Login();
  // The last name climbs three levels from a folder two levels deep, so it ends one above the
  // archive root.
  const char* names[] = {"../../../../etc/passwd", "/etc/passwd", "CTPHANTOM/../../../etc/passwd",
                         "..\\..\\etc\\passwd", "CTPHANTOM/S1/../../../standin.ini"};
  for (const char* n : names) {
    CurlResult r = Curl(Https("/getimage" + Base(ids) + "url=" + Escape(n)));
    EXPECT_EQ(r.status, 403) << n;
    EXPECT_TRUE(r.body.empty()) << n;
  }
  // Inside the archive but not an image: not found, as an application error.
  CurlResult missing = Curl(Https("/getimage" + Base(ids) + "url=MANIFEST.txt"));
  // Unlike the names above, which get a bare 403, this one is reported through the error header
  // under status 200.
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.headers["error_code"], "8");
  EXPECT_TRUE(missing.body.empty());
}

TEST_F(StandinExchange, PasswordsTravelOverHttpsUnlessAllowed) {
  Start();
  ASSERT_NE(server_->httpPort, 0);
  // The password is the correct one; the 403 is about the plain connection.
  EXPECT_EQ(Curl(Http("/sessioninfo" + LoginQuery())).status, 403);
  // A session made over HTTPS serves plain HTTP requests.
  const auto ids = Login();
  CurlResult img = Curl(Http("/getimage" + Base(ids) + "url=CTPHANTOM%2FS1%2FIM0001.DCM"));
  EXPECT_EQ(img.status, 200);
  // Looks in the raw text because the map has lower-case names. The leading line break ties the
  // match to the start of a header line.
  EXPECT_NE(img.rawHeaders.find("\r\nContent-Length: 524288\r\n"), std::string::npos)
      << img.rawHeaders;
  EXPECT_NE(img.rawHeaders.find("\r\nContent-Type: application/raw\r\n"), std::string::npos);
  EXPECT_EQ(img.body.size(), 524288u);
  Start("allow_password_over_http = yes\n");
  EXPECT_EQ(Curl(Http("/sessioninfo" + LoginQuery())).status, 200);
}

TEST_F(StandinExchange, StudyPartsAreSavedLoadedHiddenAndDeleted) {
  Start();
  const auto ids = Login();
  const std::string part = "/studypart" + Base(ids);
  const fs::path body = tmp_.path() / "part.ini";
  // The literal is split before the last "e" because a hex escape takes in every hex digit that
  // follows, and "e" is one. The two-byte characters check that UTF-8 text is stored unchanged.
  const std::string text = "[Base]\nStudyID=CTPHANTOM\nLabel=Gr\xc3\xb6\xc3\x9f" "e\n[Extra]\nkey=value\n";
  { std::ofstream(body, std::ios::binary) << text; }
  // Binary mode sends the file untouched; curl's plain data option would strip the line breaks and
  // spoil the byte comparison below.
  const std::string post = "--data-binary @" + Quote(body.string());
  CurlResult saved =
      Curl(Https(part + "action=save&type=KeyImage&ncdStudy=CTPHANTOM&uidStudy=&objectid="), post);
  ASSERT_EQ(saved.status, 200);
  ASSERT_EQ(saved.headers.count("error_code"), 0u) << saved.rawHeaders;
  // One digit plus the line end is the shortest valid reply. Stopping here also keeps the
  // subtraction in the next step from wrapping around.
  ASSERT_GE(saved.body.size(), 3u);
  // A reply of "7\r\n" gives the id "7".
  const std::string id = saved.body.substr(0, saved.body.size() - 2);
  EXPECT_EQ(saved.body.substr(id.size()), "\r\n");
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  // The study by its UID finds the same part; the body comes back byte for byte.
  const std::string uid =
      ParseControlFile(
          ParseStartupReply(Curl(Https("/viewerstartup" + Base(ids) + "study=CTPHANTOM")).body).study)
          .Value("STUDY_DATA", "Study UID");
  ASSERT_FALSE(uid.empty());
  CurlResult loaded = Curl(Https(part + "action=load&type=KeyImage&ncdStudy=&uidStudy=" + uid +
                                 "&objectid=" + id));
  EXPECT_EQ(loaded.body, text);
  // Later start-up replies list the part, and its hidden flag once hidden.
  const auto listed = [&] {
    // Makes a new start-up request on each call, so every check sees the state at that moment.
    return ParseControlFile(
        ParseStartupReply(Curl(Https("/viewerstartup" + Base(ids) + "study=CTPHANTOM")).body).study);
  };
  EXPECT_EQ(listed().Value("KeyImage#1", "ObjectID"), id);
  EXPECT_EQ(listed().Value("KeyImage#1", "Owner"), kUser);
  EXPECT_EQ(listed().Value("KeyImage#1", "Hidden"), "false");
  // Hide, delete; then the id is unknown.
  EXPECT_EQ(Curl(Https(part + "action=hide&ncdStudy=CTPHANTOM&objectid=" + id + "&on=true"))
                .headers.count("error_code"), 0u);
  EXPECT_EQ(listed().Value("KeyImage#1", "Hidden"), "true");
  EXPECT_EQ(Curl(Https(part + "action=delete&ncdStudy=CTPHANTOM&objectid=" + id))
                .headers.count("error_code"), 0u);
  // A deleted part answers like one that never existed, with code 8.
  EXPECT_EQ(Curl(Https(part + "action=load&ncdStudy=CTPHANTOM&objectid=" + id)).headers["error_code"],
            "8");
  // A zipped reduced state is kept as sent; another study does not see it.
  const fs::path zip = tmp_.path() / "states.zip";
  // The length 4 and the run of 300 zero bytes make 306 bytes in all, which text handling would
  // cut at the first zero. The last two bytes are not valid UTF-8, which the refused KeyImage
  // upload below relies on.
  std::string zipBytes = std::string("PK\x03\x04", 4) + std::string(300, '\0') + "\xff\xfe";
  { std::ofstream(zip, std::ios::binary) << zipBytes; }
  CurlResult rpps = Curl(Https(part + "action=save&type=RPPS&ncdStudy=CTPHANTOM"),
                         "--data-binary @" + Quote(zip.string()));
  const std::string zipId = rpps.body.substr(0, rpps.body.find('\r'));
  ASSERT_FALSE(zipId.empty()) << rpps.rawHeaders;
  EXPECT_NE(zipId, id);
  CurlResult back = Curl(Https(part + "action=load&type=RPPS&ncdStudy=CTPHANTOM&objectid=" + zipId));
  EXPECT_EQ(back.body, zipBytes);
  EXPECT_EQ(back.headers["content-type"], "application/zip");
  EXPECT_EQ(listed().Value("PresentationState#1", "ObjectID"), zipId);
  // The type sent with the save comes back as a value, while the section itself is named
  // PresentationState.
  EXPECT_EQ(listed().Value("PresentationState#1", "Type"), "RPPS");
  EXPECT_EQ(listed().Value("PresentationState#1", "Storage"), "DB");
  EXPECT_EQ(listed().Value("PresentationState#1", "UpdatedBy"), kUser);
  EXPECT_FALSE(listed().Value("PresentationState#1", "LastUpdateDate").empty());
  EXPECT_EQ(listed().Value("KeyImage#1", "ObjectID"), "") << "deleted parts are not listed";
  std::string otherStudy;
  for (const auto& e : fs::directory_iterator(ZOR_SAMPLES_DIR))
    if (e.path().filename() != "CTPHANTOM") otherStudy = e.path().filename().string();
  ASSERT_FALSE(otherStudy.empty());
  EXPECT_EQ(Curl(Https(part + "action=load&ncdStudy=" + otherStudy + "&objectid=" + zipId))
                .headers["error_code"], "8");
  // Refused: an unknown study, an unknown action, a control file that is not UTF-8, a session-less request.
  EXPECT_EQ(Curl(Https(part + "action=save&ncdStudy=NOSUCHSTUDY"), post).headers["error_code"], "8");
  EXPECT_EQ(Curl(Https(part + "action=rename&ncdStudy=CTPHANTOM")).status, 400);
  // The very bytes accepted as RPPS above are turned down as a KeyImage: the type decides whether
  // the body must be text.
  EXPECT_EQ(Curl(Https(part + "action=save&type=KeyImage&ncdStudy=CTPHANTOM"),
                 "--data-binary @" + Quote(zip.string())).status, 400);
  EXPECT_EQ(Curl(Https("/studypart?action=load&ncdStudy=CTPHANTOM&objectid=" + zipId))
                .headers["error_code"], "12");
}

TEST_F(StandinExchange, UploadedSeriesRecordsAreCheckedAndKept) {
  Start();
  const auto ids = Login();
  std::vector<fs::path> images;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(ZOR_SAMPLES_DIR) / "CTPHANTOM"))
    if (e.is_regular_file()) images.push_back(e.path());
  // Directory iteration has no fixed order; sorting makes every run upload the same two files.
  std::sort(images.begin(), images.end());
  ASSERT_GE(images.size(), 2u);
  std::string records;
  for (int i = 0; i < 2; ++i) {
    const std::string object = Slurp(images[i]);
    const auto n = static_cast<uint32_t>(object.size());
    // Each record is a four-byte length, lowest byte first, followed by the object. A length of
    // 524800 (0x80200) becomes the bytes 00 02 08 00.
    for (int k = 0; k < 4; ++k) records += static_cast<char>((n >> (8 * k)) & 0xff);
    records += object;
  }
  const auto post = [&](const std::string& body, const std::string& query) {
    // The file is rewritten for each upload, and the inner block closes the stream so that the
    // data is on disk before curl reads it.
    const fs::path file = tmp_.path() / "upload.bin";
    { std::ofstream(file, std::ios::binary) << body; }
    return Curl(Https("/modifystudycontent" + Base(ids) + query),
                "--data-binary @" + Quote(file.string()));
  };
  const std::string series = "id=CTPHANTOM&uid=&action=saveQuentaSeries";
  CurlResult ok = post(records, series);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers.count("error_code"), 0u);
  EXPECT_EQ(ok.body, "stored 2\r\n");
  // The second record's length now promises one byte more than the body holds.
  EXPECT_EQ(post(records.substr(0, records.size() - 1), series).status, 400) << "truncated";
  EXPECT_EQ(post(records.substr(0, 3), series).status, 400) << "a length cut short";
  // The framing is right here, a length of 4 and four bytes, so the refusal is about the content.
  // The explicit 8 keeps the zero bytes of the length.
  EXPECT_EQ(post(std::string("\x04\0\0\0abcd", 8), series).status, 400) << "not DICOM";
  EXPECT_EQ(post(records, "id=NOSUCHSTUDY&action=saveScannedDoc").headers["error_code"], "8");
  server_.reset();
  // Two objects come from the one accepted upload.
  EXPECT_NE(Slurp(tmp_.path() / "requests.log").find("2 objects added to study \"CTPHANTOM\""),
            std::string::npos);
}

TEST_F(StandinExchange, FaultHooksAnswerTheNextPartRequestOnlyWhenEnabled) {
  Start();
  auto ids = Login();
  EXPECT_EQ(Curl(Https("/testfault" + Base(ids) + "fault=500")).status, 404) << "off by default";
  Start("part_test_hooks = yes\n");
  // The restarted process does not know the earlier session.
  ids = Login();
  // No part was saved in this process, so the normal answer is code 8; anything else in the loop
  // comes from the armed fault.
  const std::string load = "/studypart" + Base(ids) + "action=load&ncdStudy=CTPHANTOM&objectid=1";
  struct Case {
    const char* fault;
    int status;
    const char* errorCode;
    const char* body;
  };
  // An empty errorCode means the header is absent, since indexing the map gives an empty string
  // for it.
  for (const Case& c : {Case{"500", 500, "", "internal failure"}, Case{"header", 200, "17", ""},
                        Case{"blank", 200, "", "  \r\n "}, Case{"drop", 200, "", ""}}) {
    ASSERT_EQ(Curl(Https("/testfault" + Base(ids) + "fault=" + c.fault)).status, 200) << c.fault;
    CurlResult r = Curl(Https(load));
    EXPECT_EQ(r.status, c.status) << c.fault;
    if (std::string(c.fault) == "drop") {
      // The reply's head came, its body did not: curl says the transfer was cut short (18).
      EXPECT_NE(r.rawHeaders.find("Content-Length: 64"), std::string::npos) << r.rawHeaders;
      // The request above used up the fault, so it is armed again. The second run goes through
      // Shell because Curl does not pass on curl's exit code.
      ASSERT_EQ(Curl(Https("/testfault" + Base(ids) + "fault=drop")).status, 200);
      const int rc = Shell("curl -s -o /dev/null --noproxy '*' --cacert " + Quote(cert_.string()) + " " +
                           Quote(Https(load)));
      EXPECT_EQ(rc, 18);
    }
    EXPECT_EQ(r.headers["error_code"], c.errorCode) << c.fault;
    EXPECT_EQ(r.body, c.body) << c.fault;
    // One shot: the next request is answered as usual (no such part).
    EXPECT_EQ(Curl(Https(load)).headers["error_code"], "8") << c.fault;
  }
  EXPECT_EQ(Curl(Https("/testfault" + Base(ids) + "fault=other")).status, 400);
}

TEST_F(StandinExchange, UnservedRoutesAreSaidPlainly) {
  Start();
  const auto ids = Login();
  EXPECT_EQ(Curl(Https("/health")).body, "OK\n");
  // The streaming endpoint is the hosted streaming server's, without a stand-in login: a
  // request that is not "application/raw" gets no reply of that server.
  CurlResult tessal = Curl(Https("/Tessal?"));
  EXPECT_EQ(tessal.status, 200);
  EXPECT_TRUE(tessal.body.empty());
  EXPECT_EQ(tessal.headers.count("TessalhostHost"), 0u) << tessal.rawHeaders;
  EXPECT_EQ(Curl(Https("/no/such/servlet")).status, 404);
  // These servlets answer with an empty success and no error header, unlike the unknown path
  // above, which gets 404.
  for (const char* servlet : {"getresource", "gettest", "patienthistory", "getpriors"}) {
    CurlResult r = Curl(Https("/" + std::string(servlet) + Base(ids) + "layout=x"));
    EXPECT_EQ(r.status, 200) << servlet;
    EXPECT_TRUE(r.body.empty()) << servlet;
    EXPECT_EQ(r.headers.count("error_code"), 0u) << servlet;
  }
  EXPECT_EQ(Curl(Https("/viewerstartup" + Base(ids) + "study=NOSUCHSTUDY")).headers["error_code"],
            "8");
  // The path exists, so a method it does not take gives 405 and not 404.
  EXPECT_EQ(Curl(Https("/health"), "-X DELETE").status, 405);
  server_.reset();
  EXPECT_NE(Slurp(tmp_.path() / "requests.log").find("not served"), std::string::npos);
}

TEST(StandinProgram, StartsFromItsOwnCertificateAndUserCommands) {
  // The commands of the README, in order.
  TempDir tmp;
  const std::string prog = PACS_STANDIN_PROGRAM;
  const fs::path cert = tmp.path() / "c.pem", key = tmp.path() / "k.pem",
                 config = tmp.path() / "s.ini";
  ASSERT_EQ(
      Shell(prog + " make-cert --cert " + Quote(cert.string()) + " --key " + Quote(key.string())),
      0);
  std::string text;
  ASSERT_EQ(
      Shell("openssl x509 -in " + Quote(cert.string()) + " -noout -ext subjectAltName", &text), 0);
  // curl connects by address, so the certificate must list that address for the later login to
  // pass its check.
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos);
  // The certificate serves as its own authority, which is why the same file appears twice.
  EXPECT_EQ(Shell("openssl verify -CAfile " + Quote(cert.string()) + " " + Quote(cert.string())),
            0);
  // Masks out all but the group and other bits: mode 0600 leaves none, whereas 0640 would leave
  // the group read bit.
  EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  // The password arrives on standard input with a line end that must not become part of it; the
  // login at the end of the test sends it without one.
  ASSERT_EQ(Shell("printf 'pw one\\n' | " + prog + " add-user --config " + Quote(config.string()) +
                  " --user reader --iterations 1000"),
            0);
  const std::string ini = Slurp(config);
  EXPECT_EQ(ini.find("pw one"), std::string::npos);
  EXPECT_NE(ini.find("[user reader]"), std::string::npos);
  EXPECT_NE(Shell(prog + " serve --config " + Quote(config.string())), 0)
      << "no archive, no listener";

  // The command line supplies what the configuration lacks. Just an HTTPS port is requested, so
  // the plain HTTP port stays 0, meaning no such listener.
  StandinProcess server(config, ZOR_SAMPLES_DIR, tmp.path(),
                        {"--https-port", "0", "--cert", cert.string(), "--key", key.string()});
  ASSERT_NE(server.httpsPort, 0);
  EXPECT_EQ(server.httpPort, 0);
  std::string body;
  // Single quotes around the URL keep the shell from treating each "&" as the end of a command.
  ASSERT_EQ(Shell("curl -sS --noproxy '*' --cacert " + Quote(cert.string()) +
                      " 'https://127.0.0.1:" + std::to_string(server.httpsPort) +
                      "/sessioninfo?institution=&login=reader&password=pw%20one&'",
                  &body),
            0);
  EXPECT_EQ(ParseControlFile(body).Value("Account", "AccountName"), "reader");
}
