// The stand-in's "/Tessal" endpoint, the hosted streaming server: graphs made with curl over
// HTTPS, the sample CT streamed to tools/tessal-stream, and the raw TCP listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "standin/archive.h"
#include "standin/config.h"
#include "standin/tessal_host.h"
#include "standin/tests/support.h"
#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/http_client.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/graph/tessal_graph.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/total_load_token.h"
#include "tessal/streamserver/tessalhost.h"

namespace fs = std::filesystem;
using namespace standin_test;

namespace {

// Accepts image data and drops it, for tests that look only at what is posted. It is reference
// counted with no outer owner, so its maker takes a reference after new and releases it instead of
// deleting it.
struct NullCallback : CZorUnknown, RQS::IViewerAdapterCallbackInterface {
  NullCallback() : CZorUnknown(L"NullCallback", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnImageData(const void*, const void*) override { return S_OK; }
};

std::string Header(const std::string& headers, const std::string& name) {
  // The leading newline ties the name to the start of a line, so a name that merely ends another
  // header's name doesn't match. It also means that a header on the very first line is not found.
  // The comparison is case-sensitive.
  const size_t at = headers.find("\n" + name + ": ");
  if (at == std::string::npos) return {};
  // The 3 covers the newline, the colon and the space around the name. If no newline follows the
  // value, the length below becomes huge and substr cuts it at the end of the text.
  const size_t start = at + name.size() + 3;
  std::string value = headers.substr(start, headers.find('\n', start) - start);
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

// The server's load token of one image, as the token factory writes it.
std::string RkToken(const std::string& study, const std::string& sop) {
  tsl::STotalRkServerLoadTokenEx token;
  token.type = tsl::EIT_RK;
  token.node = L"127.0.0.1";
  token.archive = L"archive";
  // Widening byte by byte is enough because a UID holds only digits and dots; the narrowing at the
  // end relies on the token text being ASCII too.
  token.studyInstanceUid = std::wstring(study.begin(), study.end());
  token.sopInstanceUid = std::wstring(sop.begin(), sop.end());
  token.objectType = tsl::EOT_IMAGE;
  token.frame = 0;
  std::wstring text;
  token.Frame(text);
  return std::string(text.begin(), text.end());
}

class StandinTessal : public testing::Test {
 protected:
  // Each step feeds the next: the certificate must exist before the configuration names it, and
  // the server reads the configuration as it starts. The ports are given as 0 and the real ones
  // come back through StandinProcess, so tests must use httpPort, httpsPort and tessalPort.
  void SetUp() override {
    cert_ = tmp_.path() / "cert.pem";
    const fs::path key = tmp_.path() / "key.pem";
    ASSERT_EQ(MakeTestCertificate(cert_, key), 0);
    const fs::path config = WriteTestConfig(
        tmp_.path(), "http_port = 0\nhttps_port = 0\ncertificate = " + cert_.string() +
                         "\nprivate_key = " + key.string() + "\nlog = " +
                         (tmp_.path() / "requests.log").string() + "\n" + Extra());
    server_ = std::make_unique<StandinProcess>(config, ZOR_SAMPLES_DIR, tmp_.path(),
                                               std::vector<std::string>{"--tessal-port", "0"});
    ASSERT_NE(server_->httpsPort, 0);
    ASSERT_NE(server_->tessalPort, 0);
  }

  // More lines for the [server] section, each ending in a newline. It is called from SetUp and not
  // from a constructor, so a derived fixture's override takes effect.
  virtual std::string Extra() { return {}; }

  // One POST to "/Tessal?" over HTTPS; the reply's headers.
  std::string Post(const std::string& headers, const std::string& body = {}) {
    // headers goes into the shell command as it stands, so callers pass whole -H options and quote
    // the values themselves. The body travels through a file with --data-binary, which keeps its
    // newlines. The reply's own body is thrown away.
    const fs::path head = tmp_.path() / "head.txt", data = tmp_.path() / "post.txt";
    WriteFile(data, body);
    std::string command = "curl -sS --noproxy '*' --cacert " + Quote(cert_.string()) + " -o /dev/null -D " +
                          Quote(head.string()) + " -X POST -H 'Content-Type: application/raw' " +
                          headers;
    // The two Raw headers describe a body, so a post without one, such as the post that opens a
    // graph, leaves them out.
    if (!body.empty())
      command += " -H 'RawType: TEXT' -H 'RawSize: " + std::to_string(body.size()) +
                 "' --data-binary @" + Quote(data.string());
    Shell(command + " " + Quote("https://127.0.0.1:" + std::to_string(server_->httpsPort) + "/Tessal?"));
    return Slurp(head);
  }

  // Members are destroyed in reverse order, so the server is stopped before its folder, which
  // holds its configuration and logs, is removed. Keep tmp_ ahead of server_.
  TempDir tmp_;
  fs::path cert_;
  std::unique_ptr<StandinProcess> server_;
};

// Two independent readings of the same pixels are compared: what the server streams to the tool,
// and what dcmdump extracts from the sample files. The stream is opened before the images are
// asked for, and object ids tie each streamed file back to its image.
TEST_F(StandinTessal, TheSampleCtStreamsWithThePixelsOfDcmdump) {
  const auto archive = standin::Archive::Open(ZOR_SAMPLES_DIR);
  const standin::StudyRecord* study = archive->FindStudy("CTPHANTOM");
  ASSERT_TRUE(study);

  // A POST without a session opens a graph and names it.
  const std::string opened = Post("-H 'GraphMode: LAN'");
  const std::string session = Header(opened, "TessalSession");
  ASSERT_NE(session.find(':'), std::string::npos) << opened;
  EXPECT_EQ(Header(opened, "TessalhostHost").empty(), false) << opened;
  // The header joins the session token and the graph number with a colon. Cutting at the last one
  // turns "Quintor/1-1-1-1:7" into "Quintor/1-1-1-1" and "7"; the tool takes the two as separate
  // arguments, while later posts send the joined form.
  const std::string token = session.substr(0, session.rfind(':'));
  const std::string graph = session.substr(session.rfind(':') + 1);

  // The streaming GET, on the stand-in's plain listener, through the tool.
  std::vector<const standin::ImageRecord*> images;
  for (const auto& series : study->series)
    for (const auto& image : series.images) images.push_back(&image);
  ASSERT_EQ(images.size(), 120u);
  const fs::path out = tmp_.path() / "stream";
  fs::create_directories(out);
  const fs::path streamLog = tmp_.path() / "stream.log";
  // The tool runs in the background with both its outputs sent to the log. Were its standard
  // output left on the pipe that Shell reads, Shell would not return until the tool ended, and the
  // commands the tool waits for would never be posted.
  const std::string get = std::string(ZOR_TESSAL_STREAM) + " --http --out " + Quote(out.string()) +
                          " --count " + std::to_string(images.size()) +
                          " --idle 30000 127.0.0.1 " + std::to_string(server_->httpPort) +
                          " 0 '' 0 0 " + Quote(token) + " " + graph + " 127.0.0.1 '' > " +
                          Quote(streamLog.string()) + " 2>&1 &";
  // The status is that of sleep, not of the tool. The second gives the tool time to connect its
  // GET before the first images are requested.
  ASSERT_EQ(Shell("(" + get + ") ; sleep 1"), 0);

  // The study, then one ADD line per image with the server's load token.
  std::string lines = "S 127.0.0.1*archive*" + study->uid + "\n";
  // Ids start at 100 and follow the order of images, so image 0 arrives as 100_0.raw and image 119
  // as 219_0.raw; the comparison below relies on this.
  for (size_t i = 0; i < images.size(); ++i)
    lines += "A " + std::to_string(100 + i) + ":0:0:0:0:" + RkToken(study->uid, images[i]->sopInstanceUid) +
             "\n";
  const std::string fed = Post("-H " + Quote("TessalSession: " + session), lines);
  EXPECT_EQ(Header(fed, "TessalSession"), session) << fed;

  // Running out of time is no failure here. Images that have not come are reported one by one by
  // the comparison below, together with the start of the tool's log.
  for (int i = 0; i < 2000; ++i) {  // up to 200 s (110 s on a loaded machine)
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(out)) n += e.path().extension() == ".raw";
    if (n == images.size()) break;
    Shell("sleep 0.1");
  }
  const fs::path expected = tmp_.path() / "dcmdump";
  fs::create_directories(expected);
  for (size_t i = 0; i < images.size(); ++i) {
    const fs::path file = fs::path(ZOR_SAMPLES_DIR) / images[i]->file;
    // dcmdump writes the pixel data under the sample's own file name with .0.raw added, into the
    // folder it is told. Because of the cd, the sample folder must be an absolute path.
    ASSERT_EQ(Shell("cd " + Quote(expected.string()) + " && dcmdump -q +W . " + Quote(file.string()) +
                    " > /dev/null"),
              0);
    const std::string pixels = Slurp(expected / (file.filename().string() + ".0.raw"));
    // Slurp gives an empty string for a missing file, so without the size check two missing files
    // would pass as equal.
    ASSERT_EQ(pixels.size(), 524288u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary buffers, as
    // EXPECT_EQ would.
    EXPECT_TRUE(Slurp(out / (std::to_string(100 + i) + "_0.raw")) == pixels)
        << images[i]->file << "\n" << Slurp(streamLog).substr(0, 2000);
  }

  // CLOSE ends the graph: the streaming GET returns and the tool ends.
  Post("-H " + Quote("TessalSession: " + session), "C\n");
  EXPECT_NE(Slurp(tmp_.path() / "requests.log").find("POST /Tessal?"), std::string::npos);
}

// ---- The header batch: a series' DICOM headers (object type 4, every frame) in one POST.

std::string RkHeaderToken(const std::string& study, const std::string& sop) {
  tsl::STotalRkServerLoadTokenEx token;
  token.type = tsl::EIT_RK;
  token.node = L"127.0.0.1";
  token.archive = L"archive";
  token.studyInstanceUid = std::wstring(study.begin(), study.end());
  token.sopInstanceUid = std::wstring(sop.begin(), sop.end());
  // Only the object type and the frame differ from RkToken: the header belongs to the whole
  // object, so the frame is -1 instead of 0.
  token.objectType = tsl::EOT_DICOM_HEADER;
  token.frame = -1;
  std::wstring text;
  token.Frame(text);
  return std::string(text.begin(), text.end());
}

TEST_F(StandinTessal, TheHeadersOfASeriesComeInOneBatch) {
  const auto archive = standin::Archive::Open(ZOR_SAMPLES_DIR);
  // Each study gets its own graph, output folder and log. The ids start at 200 both times, so a
  // shared folder would count the first study's files as the second's.
  for (const char* name : {"MRHEAD", "XACINE"}) {
    SCOPED_TRACE(name);
    const standin::StudyRecord* study = archive->FindStudy(name);
    ASSERT_TRUE(study);
    const auto& images = study->series.front().images;
    ASSERT_FALSE(images.empty());
    const std::string opened = Post("-H 'GraphMode: LAN'");
    const std::string session = Header(opened, "TessalSession");
    ASSERT_NE(session.find(':'), std::string::npos) << opened;
    const std::string token = session.substr(0, session.rfind(':'));
    const std::string graph = session.substr(session.rfind(':') + 1);
    const fs::path out = tmp_.path() / (std::string("headers_") + name);
    fs::create_directories(out);
    const fs::path streamLog = tmp_.path() / (std::string("headers_") + name + ".log");
    const std::string get = std::string(ZOR_TESSAL_STREAM) + " --http --out " + Quote(out.string()) +
                            " --count " + std::to_string(images.size()) +
                            " --idle 30000 127.0.0.1 " + std::to_string(server_->httpPort) +
                            " 0 '' 0 0 " + Quote(token) + " " + graph + " 127.0.0.1 '' > " +
                            Quote(streamLog.string()) + " 2>&1 &";
    ASSERT_EQ(Shell("(" + get + ") ; sleep 1"), 0);
    std::string lines = "S 127.0.0.1*archive*" + study->uid + "\n";
    for (size_t i = 0; i < images.size(); ++i)
      lines += "A " + std::to_string(200 + i) + ":0:0:0:0:" +
               RkHeaderToken(study->uid, images[i].sopInstanceUid) + "\n";
    Post("-H " + Quote("TessalSession: " + session), lines);
    // Polls for at least 60 s; as with the pixels, a timeout shows up in the comparison that
    // follows.
    for (int i = 0; i < 600; ++i) {
      size_t n = 0;
      for (const auto& e : fs::directory_iterator(out)) n += e.path().extension() == ".raw";
      if (n == images.size()) break;
      Shell("sleep 0.1");
    }
    // Each answer is its file up to the pixel data element.
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string file = Slurp(fs::path(ZOR_SAMPLES_DIR) / images[i].file);
      // These are the bytes of tag (7FE0,0010) in little-endian order. The length 4 is needed
      // because the last byte is zero and would otherwise end the string after three. Searching
      // from the end passes over an earlier pixel data element, such as one nested in an icon
      // image.
      const size_t at = file.rfind(std::string("\xE0\x7F\x10\x00", 4));
      ASSERT_NE(at, std::string::npos);
      EXPECT_TRUE(Slurp(out / (std::to_string(200 + i) + "_0.raw")) == file.substr(0, at))
          << images[i].file << "\n" << Slurp(streamLog).substr(0, 2000);
    }
    Post("-H " + Quote("TessalSession: " + session), "C\n");
  }
}

TEST_F(StandinTessal, TheRawTcpListenerServesTheSameServer) {
  // A graph made over raw TCP with the tool, then fed over HTTPS: one server behind both.
  std::string reply;
  // Standard input is empty, so the tool posts no commands and the request only opens a graph.
  ASSERT_EQ(Shell(std::string(ZOR_TESSAL_STREAM) + " post 127.0.0.1 " +
                      std::to_string(server_->tessalPort) + " 0 - 0 < /dev/null",
                  &reply),
            0)
      << reply;
  // Header finds a name only after a newline, so one is put in front in case the session is on the
  // reply's first line.
  const std::string session = Header("\n" + reply, "TessalSession");
  ASSERT_NE(session.find(':'), std::string::npos) << reply;
  const std::string again = Post("-H " + Quote("TessalSession: " + session), "C\n");
  EXPECT_EQ(Header(again, "TessalSession"), session) << again;
  // Another session of a graph that is gone is refused.
  const std::string stale = Post("-H " + Quote("TessalSession: Quintor/1-1-1-1:" +
                                               session.substr(session.rfind(':') + 1)));
  EXPECT_EQ(Header(stale, "ErrorNo"), "6006") << stale;
}

// The probe's steps against the hosted server: a pass's commands are posted (nothing is left
// pending), the mode is the measured one, and the speed test reads the server's samples.
TEST_F(StandinTessal, TheProbeToolMirrorsCollectionsToTheServer) {
  // The host part of a token is a list of fields separated by asterisks; the text after the
  // question mark is the load token the server itself receives.
  const std::string host = "127.0.0.1*" + std::to_string(server_->httpPort) + "***0**";
  const fs::path steps = tmp_.path() / "steps.txt";
  // The probe reads one step per line and prints a line for each, which is checked below: "place 1
  // 3 2" answers "place 1@3: ok", collection 1 at position 3. The folder step comes first so that
  // the speed test's file lands in the test's folder. The unknown collection 7 comes last, so its
  // failure can't hide a step before it.
  WriteFile(steps, "folder " + tmp_.path().string() + "\n" +
                       "token " + host + "?Rk:127.0.0.1*archive*st*sop1*1*0\n" +
                       "token " + host + "?Rk:127.0.0.1*archive*st*sop2*1*0\n" +
                       "collection 4\nplace 1 0 1\nplace 1 3 2\nvisible 1 3\nflags 1 1\n"
                       "direction 1 2\nparam 1 VDSLOPE 0.5\npass\npass\nmodes\n"
                       "speedtest 127.0.0.1 " + std::to_string(server_->httpPort) + "\n"
                       "destmode 127.0.0.1 " + std::to_string(server_->httpPort) + "\n"
                       "remove 1\npass\nremove 7\n");
  std::string text;
  const int status =
      Shell(std::string(ZOR_RQSPROBE) + " < " + Quote(steps.string()) + " 2>&1", &text);
  EXPECT_NE(status, 0) << text;  // the last step fails
  for (const char* line : {"token 1: 1\n", "token 2: 2\n", "collection 1\n", "place 1@0: ok\n",
                           "place 1@3: ok\n", "visible 1: ok\n", "flags 1: 1\n", "direction 1: 2\n",
                           "param 1 VDSLOPE=0.5 (0)\n", "pass: 0 host(s) pending\n",
                           "remove 1: ok\n", "error: remove: no collection 7\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("modes 127.0.0.1:" + std::to_string(server_->httpPort) + ":NS;"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("thresholds=8000/100000 (0)"), std::string::npos) << text;
  EXPECT_NE(text.find("destmode "), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(tmp_.path() / "NetworkSpeedMeasurement.ini")) << text;
  // The server saw the mirrored collection lines.
  EXPECT_NE(Slurp(tmp_.path() / "requests.log").find("POST /Tessal?"), std::string::npos);
}

// With the test hooks: errors put on the next reply, a throttled speed test, the body log.
class StandinTessalHooks : public StandinTessal {
 protected:
  // The body log holds one line per post, starting with "POST"; the tests below count and index
  // those lines.
  std::string Extra() override {
    return "tessal_test_hooks = yes\ntessal_test_log = " + (tmp_.path() / "bodies.log").string() +
           "\n";
  }
  // The base fixture's tests drive separate programs, but here the client adapter runs inside the
  // test process, so its classes are registered first. The server must already be up because host_
  // is built from its port.
  void SetUp() override {
    StandinTessal::SetUp();
    tsl::TslRegisterGraphClasses();
    tsl::TslRegisterChannelClasses();
    tsl::TslRegisterFilterClasses();
    tsl::TslRegisterPipelineRulesClass();
    RQS::RegisterViewerAdapterClass();
    // The client graph's GET goes over HTTP, as the posts do.
    Conf::Application.m_bUseHttpClientChannel.store(true);
    adapter_ = new RQS::CViewerAdapter();
    // This is the fixture's own reference; TearDown gives it back, so the tests must not release
    // the adapter.
    adapter_->NonDelegatingAddRef();
    ASSERT_EQ(adapter_->Initialise(0), S_OK);
    adapter_->SetMeasurementFolder(tmp_.path().wstring());
    host_ = SHost(L"127.0.0.1", static_cast<std::uint16_t>(server_->httpPort), false, L"", 0, false);
  }
  // GoogleTest calls this even when SetUp failed, hence the null check. It runs before the members
  // are destroyed, so the server is still there while the adapter closes.
  void TearDown() override {
    if (adapter_) {
      adapter_->Close();
      adapter_->ResetAdapter(false, false);
      adapter_->NonDelegatingRelease();
    }
  }
  // Sends an instruction to the server's test hooks, marked by the Control header. It goes through
  // curl and not the adapter, so the adapter's session record is left alone.
  void Control(const std::string& what) {
    Shell("curl -sS --noproxy '*' -o /dev/null -X POST -H 'Control: 1' --data-binary " + Quote(what) +
          " " + Quote("http://127.0.0.1:" + std::to_string(server_->httpPort) + "/Tessal?"));
  }
  RQS::CViewerAdapter* adapter_ = nullptr;
  SHost host_;
};

TEST_F(StandinTessalHooks, ServerErrorsRestartTheHostsGraph) {
  // For 6006 and 6007 the adapter must forget the host's session; for 5 it only passes the error
  // on and keeps the record.
  const struct {
    int error;
    bool restarted;
  } cases[] = {{6006, true}, {6007, true}, {5, false}};
  for (const auto& c : cases) {
    // The first post opens a graph on the hosted server and hands it to the client graph.
    ASSERT_EQ(adapter_->PostCommands(host_, L"", L"", "L:C:1:2:0:0\n", 10000), S_OK) << c.error;
    RQS::CViewerAdapter::SSession s;
    ASSERT_TRUE(adapter_->GetSession(host_, &s));
    EXPECT_GT(s.graph, 0);
    EXPECT_FALSE(s.session.empty());
    Control("error=" + std::to_string(c.error));
    // The server's error number comes back unchanged as the result of the post.
    EXPECT_EQ(adapter_->PostCommands(host_, s.backend, s.cookie, "L:S:1:4\n", 10000), c.error);
    EXPECT_EQ(!adapter_->GetSession(host_, nullptr), c.restarted) << c.error;
    // After error 5 the record is still there, so it is dropped by hand. Every round then starts
    // without a session, and its first post opens a new graph.
    if (!c.restarted) adapter_->RestartGraph(host_, s.session, s.graph, s.backend);
  }
  // Another graph number in a reply is refused and the record kept.
  ASSERT_EQ(adapter_->PostCommands(host_, L"", L"", "L:C:2:2:0:0\n", 10000), S_OK);
  RQS::CViewerAdapter::SSession before, after;
  ASSERT_TRUE(adapter_->GetSession(host_, &before));
  Control("graph=99");
  EXPECT_EQ(adapter_->PostCommands(host_, before.backend, before.cookie, "L:S:2:1\n", 10000), 87);
  ASSERT_TRUE(adapter_->GetSession(host_, &after));
  EXPECT_EQ(after.graph, before.graph);
  EXPECT_EQ(after.session, before.session);
  // The bodies reached the log, without tokens or cookies.
  const std::string log = Slurp(tmp_.path() / "bodies.log");
  // The log writes each newline as " | " and the closing zero byte as the two characters \0, so
  // one post stays on one line.
  EXPECT_NE(log.find("body: L:C:1:2:0:0 | \\0 |"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cookie"), std::string::npos) << log;
}

// A pass whose post is answered 269031833 restarts the host's graph: the next pass opens a
// new graph and sends the collection and its objects again.
TEST_F(StandinTessalHooks, AnUnhealthyServerAnswerRestartsTheGraphFromAPass) {
  // The host fields match host_, so what the passes post for these tokens is kept under the same
  // session record that GetSession(host_) reads. Adding "1*1*0" completes the first object's name
  // to sop1.
  const std::wstring prefix = L"127.0.0.1*" + std::to_wstring(server_->httpPort) +
                              L"***0**?Rk:127.0.0.1*archive*st*sop";
  RQS::IImageCollection* c = nullptr;
  ASSERT_EQ(adapter_->CreateImageCollection(&c, 2, 0, 0), S_OK);
  std::vector<tsl::SObjectId> ids = {adapter_->RegisterToken((prefix + L"1*1*0").c_str()),
                                     adapter_->RegisterToken((prefix + L"2*1*0").c_str())};
  std::vector<std::int32_t> positions = {0, 1};
  c->PlaceImages(ids.data(), positions.data(), 2, true);
  auto* cb = new NullCallback();
  cb->NonDelegatingAddRef();
  adapter_->SetCallback(cb);
  // Reads the log afresh on each call and keeps the post lines, so the size of the result can
  // serve as the index of the next post.
  auto posts = [&] {
    std::vector<std::string> out;
    std::istringstream in(Slurp(tmp_.path() / "bodies.log"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("POST", 0) == 0) out.push_back(line);
    return out;
  };
  for (int k = 0; k < 3; ++k) adapter_->Wake(true);
  RQS::CViewerAdapter::SSession before;
  ASSERT_TRUE(adapter_->GetSession(host_, &before));
  // The hook's own request must not count as a post here: log[sent] is expected to be the one with
  // the direction change, which gets the error, and log[sent + 1] the one that starts over.
  const size_t sent = posts().size();
  Control("error=269031833");
  c->SetDirection(1);
  for (int k = 0; k < 4; ++k) adapter_->Wake(true);
  const auto log = posts();
  ASSERT_GE(log.size(), sent + 2);
  EXPECT_NE(log[sent].find("L:D:"), std::string::npos) << log[sent];
  const std::string& again = log[sent + 1];
  // No session header means that the server is asked for a new graph. Since that graph knows
  // nothing, the collection and both objects have to be in the same post.
  EXPECT_EQ(again.find("TessalSession"), std::string::npos) << again;
  EXPECT_NE(again.find("L:C:"), std::string::npos) << again;
  for (const tsl::SObjectId& id : ids)
    EXPECT_NE(again.find("A:" + std::to_string(id.Value()) + ":"), std::string::npos) << again;
  RQS::CViewerAdapter::SSession after;
  ASSERT_TRUE(adapter_->GetSession(host_, &after));
  EXPECT_NE(after.graph, before.graph);
  // The collection goes first and the callback last, after the reset, so the callback outlives any
  // use the adapter still makes of it.
  c->Release();
  adapter_->ResetAdapter(false, false);
  cb->NonDelegatingRelease();
}

// The adapter's posts over HTTPS with the real channel, as the stand-in's log shows them.
TEST_F(StandinTessalHooks, PostsOverHttpsCarryTheSessionHeadersAndOneCookieLine) {
  // The trusted certificates are a setting of the whole process. They are cleared again after the
  // last post, because this test's certificate file is removed with its folder.
  tsl::CWinInet::s_inet.SetTrustedCertificates(cert_.string());
  const SHost secure(L"127.0.0.1", static_cast<std::uint16_t>(server_->httpsPort), true, L"", 0,
                     false);
  ASSERT_EQ(adapter_->ForceGraphMode(L"dsl"), S_OK);
  const std::string first = "L:C:1:2:0:0\nA:5:0:0:0:0:?Rk:127.0.0.1*archive*st*sop*1*0\n";
  ASSERT_EQ(adapter_->PostCommands(secure, L"", L"", first, 10000), S_OK);
  RQS::CViewerAdapter::SSession s;
  ASSERT_TRUE(adapter_->GetSession(secure, &s));
  EXPECT_GT(s.graph, 0);
  ASSERT_EQ(adapter_->PostCommands(secure, s.backend, s.cookie, "L:S:1:4\n", 10000), S_OK);
  // A proxied host is named percent-encoded; the server forwards to listed targets only.
  const SHost proxied(L"127.0.0.1", static_cast<std::uint16_t>(server_->httpsPort), true, L"a.b",
                      80, true);
  EXPECT_EQ(adapter_->PostCommands(proxied, L"", L"", "x", 10000), 6008);
  tsl::CWinInet::s_inet.SetTrustedCertificates("");

  std::vector<std::string> lines;
  {
    std::istringstream in(Slurp(tmp_.path() / "bodies.log"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("POST", 0) == 0) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u);
  // The size counts the zero byte sent after the text: first has 57 characters, 12 in its first
  // line and 45 in its second, so the header says 58.
  for (const std::string& h : {std::string("Content-Type: application/raw;"), std::string("RawType: TEXT;"),
                              "RawSize: " + std::to_string(first.size() + 1) + ";",
                              std::string("TslVer: 00010000;"), std::string("GraphMode: DSL;")})
    EXPECT_NE(lines[0].find(h), std::string::npos) << h << "\n" << lines[0];
  EXPECT_NE(lines[0].find("body: L:C:1:2:0:0 | A:5:0:0:0:0:*** | \\0 |"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("TessalSession"), std::string::npos) << lines[0];
  // The record keeps the token and the graph number apart; the header joins them again. The mode
  // is sent only while opening a graph, so the second post must not have it.
  const std::string session(s.session.begin(), s.session.end());
  EXPECT_NE(lines[1].find("TessalSession: " + session + ":" + std::to_string(s.graph) + ";"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("cookies: X-Orpheon-Backend (1 lines)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("GraphMode"), std::string::npos) << lines[1];
  // %3A is an escaped colon, so the target reads a.b:80:S: the host, its port and an S for the
  // secure flag.
  EXPECT_NE(lines[2].find("ProxyToName: a.b%3A80%3AS;"), std::string::npos) << lines[2];
}

TEST_F(StandinTessalHooks, AThrottledSpeedTestGivesTheThresholdsModeAndIsStored) {
  Control("samples=16");
  Control("size=32768");
  Control("rate=400");  // 400 KB/s: 3200 kbit/s, below the low threshold
  std::uint64_t latency = 0;
  double kbps = 0;
  std::int32_t low = 0, high = 0;
  ASSERT_EQ(adapter_->SpeedTest(host_, L"", L"", &latency, &kbps, &low, &high), S_OK);
  // The result is in kilobytes per second, while the thresholds compare with kilobits. The bounds
  // leave room for a loaded machine, yet even 800 × 8 = 6400 stays under the low threshold of
  // 8000, so each rate accepted here leads to the same mode.
  EXPECT_GT(kbps, 100.0);
  EXPECT_LT(kbps, 800.0);
  EXPECT_EQ(low, 8000);
  EXPECT_EQ(high, 100000);
  std::int32_t mode = 0;
  // Run after the speed test, this has to give the mode that fits the measured rate, and the
  // measurement file must name it DSL.
  ASSERT_EQ(adapter_->GetDestinationMode(host_, &mode, L"", L""), S_OK);
  EXPECT_EQ(mode, 8);
  const std::string file = Slurp(tmp_.path() / "NetworkSpeedMeasurement.ini");
  EXPECT_NE(file.find("DSL"), std::string::npos) << file;
  // A mirrored pass's ADD lines reach the log with their tokens masked.
  const std::wstring prefix = L"127.0.0.1*" + std::to_wstring(server_->httpPort) +
                              L"***0**?Rk:127.0.0.1*archive*st*sop*1*0";
  RQS::IImageCollection* c = nullptr;
  ASSERT_EQ(adapter_->CreateImageCollection(&c, 2, 0, 0), S_OK);
  tsl::SObjectId id = adapter_->RegisterToken(prefix.c_str());
  std::int32_t position = 0;
  c->PlaceImages(&id, &position, 1, true);
  auto* cb = new NullCallback();
  cb->NonDelegatingAddRef();
  adapter_->SetCallback(cb);
  for (int k = 0; k < 3; ++k) adapter_->Wake(true);
  const std::string log = Slurp(tmp_.path() / "bodies.log");
  // The object's id and its zero fields stay readable and only the token is masked. The next check
  // covers the whole log, so a token must not slip through in another line either.
  EXPECT_NE(log.find(" A:" + std::to_string(id.Value()) + ":0:0:0:0:*** |"), std::string::npos) << log;
  EXPECT_EQ(log.find("?Rk:"), std::string::npos) << log;
  c->Release();
  adapter_->ResetAdapter(false, false);
  cb->NonDelegatingRelease();
}

// Requests beyond the cap wait for a running one to end; all of them run.
TEST(StandinTessalHost, RequestsBeyondTheCapWait) {
  standin::Config config;
  standin::TessalHost host(config, standin::Archive::Open(ZOR_SAMPLES_DIR));
  std::mutex lock;
  std::condition_variable changed;
  size_t running = 0, most = 0, done = 0;
  bool release = false;
  // Eight more than the cap, so some jobs must wait. Launch has to return before its job ends: no
  // job can end until release is set, and that happens only after this loop.
  const size_t total = standin::TessalHost::kMaxRunning + 8;
  for (size_t i = 0; i < total; ++i)
    ASSERT_TRUE(host.Launch([&] {
      // The counters are locals captured by reference and guarded by lock, so all the jobs must be
      // done before the test returns. Waiting on changed gives up the lock, which lets the other
      // jobs enter and be counted while this one is held.
      std::unique_lock<std::mutex> g(lock);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(g, [&] { return release; });
      --running;
      ++done;
      changed.notify_all();
    }));
  {
    // The first wait shows that the cap is really reached, the second that the waiting jobs run
    // once the others end. Jobs and test share one condition variable, so each change wakes all of
    // them.
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(30),
                                 [&] { return running == standin::TessalHost::kMaxRunning; }));
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(30), [&] { return done == total; }));
  }
  // The peak covers the handover after the release as well. A job lowers running before it
  // returns, so one that takes its place can't push the count over the cap.
  EXPECT_EQ(most, standin::TessalHost::kMaxRunning);
  host.Stop();
  EXPECT_FALSE(host.Launch([] {}));
}

// The hosted server's node tests resolve through the stand-in's retriever over its archive.
TEST(StandinTessalHost, NodeTestsResolveOverTheArchive) {
  standin::Config config;
  config.archive = ZOR_SAMPLES_DIR;
  const auto archive = standin::Archive::Open(config.archive);
  const standin::StudyRecord* study = archive->FindStudy("MRHEAD");
  ASSERT_TRUE(study);
  standin::TessalHost host(config, archive);
  host.Start();
  ASSERT_TRUE(host.Server());
  // No TCP port was configured, so the raw listener stays off and its port reads 0.
  EXPECT_EQ(host.TcpPort(), 0);
  EXPECT_TRUE(fs::exists(host.Folder() / "TessalConfig.ini"));
  tsl::ITessalhost* server = host.Server();
  // The test takes the UID as a pointer to wide text packed into an integer, so this string must
  // outlive the calls. Passing 0 is a null pointer and is answered with an error code of its own.
  const std::wstring uid(study->uid.begin(), study->uid.end());
  EXPECT_EQ(server->RunInternalTest(2, 3, reinterpret_cast<std::intptr_t>(uid.c_str()), 0, 0, 0),
            S_OK);
  // A study the archive does not hold resolves nothing.
  EXPECT_NE(server->RunInternalTest(2, 3, reinterpret_cast<std::intptr_t>(L"1.2.3.4.5"), 0, 0, 0),
            S_OK);
  EXPECT_EQ(server->RunInternalTest(2, 3, 0, 0, 0, 0), ERROR_INVALID_PARAMETER);
  host.Stop();
  EXPECT_FALSE(host.Launch([] {}));
}

}  // namespace
