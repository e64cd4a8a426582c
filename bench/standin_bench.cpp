// The stand-in on loopback: start-up reply time and getimage throughput for the sample CT, with
// nginx serving the same raw frames as static files as the anchor of the same run; the sample
// CT streamed through "/Tessal" (one graph per round: POST, GET, ADD lines, CLOSE) against
// getimage of the same images on one connection.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/net/tests/loopback_peers.h"
#include "standin/archive.h"
#include "standin/client.h"
#include "standin/config.h"
#include "standin/server.h"
#include "standin/service.h"
#include "standin/tessal_host.h"
#include "tessal/filters/tests/wire_pipeline.h"
#include "tessal/server/tessal_config.h"

namespace fs = std::filesystem;
using namespace standin;

namespace {


// Probes by completing a TCP connection to loopback and closing it without sending a request.
// StartNginx polls with it, so true means that something is listening on the port.
bool Reachable(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Tries fixed paths in order and returns the first executable one, without a search of PATH. An
// empty string means none was found, and StartNginx turns that into nginxError.
std::string FindNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// The state shared by the benchmarks through Get(). The constructor builds it in order of
// dependence: archive, service and Tessal host, listening server, a login for the session ids, the
// frame files, and last the nginx that serves them. After that the benchmarks read it without
// changing it, so threads need no lock.
struct Fixture {
  fs::path dir;
  std::shared_ptr<const Archive> archive;
  std::unique_ptr<TessalHost> tessal;
  std::unique_ptr<Server> server;
  std::shared_ptr<Service> service;
  std::string tessalLines;  // the study and one ADD line per CT image
  uint16_t port = 0;
  std::string base;  // getimage session part
  std::vector<std::string> files, imageTargets, staticTargets;
  // Rewritten for each image, so it ends as the size of the last frame. GetImages holds each reply
  // against it, which requires frames of one size throughout the series.
  size_t frameBytes = 0;
  // Stays -1 until the fork. The destructor signals values above 0 only, because kill with -1
  // would address every process it may signal.
  pid_t nginx = -1;
  uint16_t nginxPort = 0;
  // Empty means that nginx can be measured; otherwise it is the text with which BM_GetImageNginx
  // skips itself.
  std::string nginxError;

  Fixture() {
    // The process id in the name keeps runs going on at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("standin-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "frames");
    Config cfg;
    cfg.archive = ZOR_SAMPLES_DIR;
    // No fixed port is claimed; the one in use is read back through HttpPort() after Start().
    cfg.httpPort = 0;
    // The login below passes its password in the query of a plain HTTP request.
    cfg.allowPasswordOverHttp = true;
    cfg.log = dir / "requests.log";
    cfg.threads = 4;  // as many as nginx has workers
    cfg.users["bench"] = User{"bench", "", "", HashPassword("pw", 1000)};
    archive = Archive::Open(cfg.archive);
    service = std::make_shared<Service>(cfg, archive);
    tessal = std::make_unique<TessalHost>(cfg, archive);
    tessal->Start();
    // The streaming client's GET goes over HTTP, through the stand-in's listener.
    Conf::Application.m_bUseHttpClientChannel.store(true);
    server = std::make_unique<Server>(cfg, service);
    server->SetTessal(tessal.get());
    server->Start();
    port = server->HttpPort();
    HttpClient c("127.0.0.1", port, false);
    const auto login = c.Get("/sessioninfo?institution=&login=bench&password=pw&");
    // The offsets 10 and 13 used below are the lengths of the two labels. "SessionID=" is also the
    // tail of "WebSessionID=", so the first search finds the plain id because it stands earlier in
    // the reply.
    const size_t s = login.body.find("SessionID="), w = login.body.find("WebSessionID=");
    // The web session id goes into the path and the other into exid. The trailing "&" lets callers
    // append their parameters directly.
    base = ";jsessionid=" + login.body.substr(w + 13, 32) +
           "?exid=" + login.body.substr(s + 10, 32) + "&";
    // The same frames as static files for nginx.
    const StudyRecord* ct = archive->FindStudy("CTPHANTOM");
    // The study line must come first in the text; the loop appends the image lines behind it.
    tessalLines = "S 127.0.0.1*archive*" + ct->uid + "\n";
    for (size_t i = 0; i < ct->series[0].images.size(); ++i) {
      files.push_back(ct->series[0].images[i].file);
      std::string frame;
      archive->ReadFrame(files.back(), frame);
      frameBytes = frame.size();
      const std::string name = std::to_string(i) + ".raw";
      // The temporary stream is closed at the end of the statement, so the frame is complete on
      // disk before nginx starts.
      std::ofstream(dir / "frames" / name, std::ios::binary) << frame;
      staticTargets.push_back("/" + name);
      imageTargets.push_back("/getimage" + base + "url=" + files.back());
      // Ids count up from 100 in series order: the image with index 5 gets "A 105:0:0:0:0:...".
      tessalLines += "A " + std::to_string(100 + i) + ":0:0:0:0:?Rk:127.0.0.1*archive*" + ct->uid +
                     "*" + ct->series[0].images[i].sopInstanceUid + "*1*0\n";
    }
    StartNginx();
  }

  void StartNginx() {
    const std::string exe = FindNginx();
    if (exe.empty()) {
      nginxError = "nginx is not installed: the static-file anchor is skipped";
      return;
    }
    nginxPort = static_cast<uint16_t>(nettest::FreePort());
    const std::string d = dir.string();
    // "daemon off" keeps the master as the forked child, so the destructor's kill and waitpid
    // reach it. The pid file, error log and temporary paths lie in the bench directory, so an
    // ordinary user can run it.
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nworker_processes 4;\npid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/nginx-error.log;\n"
        << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  sendfile on;\n  keepalive_requests 1000000;\n"
        << "  client_body_temp_path " << d << "/t1;\n  proxy_temp_path " << d
        << "/t2;\n  fastcgi_temp_path " << d << "/t3;\n  uwsgi_temp_path " << d
        << "/t4;\n  scgi_temp_path " << d << "/t5;\n"
        << "  types { application/raw raw; }\n"
        << "  server { listen 127.0.0.1:" << nginxPort << "; root " << d << "/frames; }\n}\n";
    // Started as root, nginx runs its workers under another account, which must be able to enter
    // this directory and read from it.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    nginx = fork();
    if (nginx == 0) {
      execl(exe.c_str(), exe.c_str(), "-q", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves out the exit handlers and stream flushes that
      // the child inherited from the parent.
      _exit(127);
    }
    // Waits up to about 5 seconds, 100 tries 50 ms apart, and goes on as soon as the port answers.
    for (int i = 0; i < 100 && !Reachable(nginxPort); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Reachable(nginxPort)) nginxError = "nginx did not start (see " + d + "/nginx-error.log)";
  }

  ~Fixture() {
    // The child is reaped before its directory is removed below, so nginx is no longer writing
    // there.
    if (nginx > 0) {
      kill(nginx, SIGTERM);
      waitpid(nginx, nullptr, 0);
    }
    // The server was given a raw pointer to the Tessal host, so it stops before the host is
    // destroyed.
    server->Stop();
    tessal.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on the first call, by one thread while others wait, and destroyed at process exit, which
// also ends nginx.
Fixture& Get() {
  static Fixture f;
  return f;
}

void BM_StartupReply(benchmark::State& state) {
  Fixture& f = Get();
  HttpClient c("127.0.0.1", f.port, false);
  size_t bytes = 0;
  for (auto _ : state) {
    const auto r =
        c.Get("/viewerstartup" + f.base + "CompareMode=0&LockStudyView=true&study=CTPHANTOM");
    if (r.status != 200) state.SkipWithError("start-up reply failed");
    bytes += r.body.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StartupReply)->Unit(benchmark::kMillisecond);

// The common loop for both servers, so that they differ only in port and target. Each benchmark
// thread has its own client.
void GetImages(benchmark::State& state, uint16_t port, bool nginx) {
  Fixture& f = Get();
  HttpClient c("127.0.0.1", port, false);
  // Spreads the threads over the series: thread 0 starts at image 0, thread 1 at 17, thread 7 at
  // 119, each wrapped by the number of files.
  size_t i = static_cast<size_t>(state.thread_index()) * 17, bytes = 0;
  for (auto _ : state) {
    const size_t k = i++ % f.files.size();
    const auto r = c.Get(nginx ? f.staticTargets[k] : f.imageTargets[k]);
    // The size is checked too, so a short reply or an error page does not count as throughput.
    if (r.status != 200 || r.body.size() != f.frameBytes) {
      state.SkipWithError("getimage failed");
      break;
    }
    bytes += r.body.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_GetImageStandin(benchmark::State& state) {
  GetImages(state, Get().port, false);
}
BENCHMARK(BM_GetImageStandin)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The anchor of the streaming round: the same images one after the other on one connection.
BENCHMARK(BM_GetImageStandin)->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One round of the sample CT through "/Tessal": a graph, its streaming GET, the ADD lines,
// every image complete at the client, CLOSE.
void BM_TessalStreamCt(benchmark::State& state) {
  Fixture& f = Get();
  HttpClient c("127.0.0.1", f.port, false);
  const std::map<std::string, std::string> open = {{"Content-Type", "application/raw"},
                                                   {"GraphMode", "LAN"}};
  size_t bytes = 0;
  for (auto _ : state) {
    const auto made = c.Post("/Tessal?", open, "");
    const std::string session = made.headers.count("tessalsession") ? made.headers.at("tessalsession") : "";
    // The last colon separates token and graph id, so the token may itself contain colons: "a:b:7"
    // gives "a:b" and 7. A missing header leaves the session empty and ends here as well.
    const size_t colon = session.rfind(':');
    if (colon == std::string::npos) {
      state.SkipWithError("no graph");
      break;
    }
    const std::wstring token(session.begin(), session.begin() + static_cast<long>(colon));
    const auto id = static_cast<std::uint32_t>(std::stoul(session.substr(colon + 1)));
    // Lives for one round. Its streaming GET is connected before the ADD lines are posted, and it
    // goes out of scope after the CLOSE.
    wirepipe::Client client;
    if (client.Connect(f.port, token.c_str(), id) != S_OK) {
      state.SkipWithError("no streaming GET");
      break;
    }
    // Used for both posts of the round; RawSize must be set anew to the byte length of each body.
    std::map<std::string, std::string> feed = {{"Content-Type", "application/raw"},
                                               {"TessalSession", session},
                                               {"RawType", "TEXT"}};
    feed["RawSize"] = std::to_string(f.tessalLines.size());
    c.Post("/Tessal?", feed, f.tessalLines);
    // A limit of 60 seconds, so that an image that never completes ends the benchmark instead of
    // hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The count is polled, so a round can read up to about one sleep of 200 microseconds longer
    // than the transfer took.
    while (client.recorder->CompleteCount() < f.files.size() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (client.recorder->CompleteCount() < f.files.size()) {
      state.SkipWithError("images missing");
      break;
    }
    feed["RawSize"] = "2";
    c.Post("/Tessal?", feed, "C\n");
    // Counts raw frame bytes, not bytes on the wire, which makes the rate comparable with that of
    // getimage.
    bytes += f.files.size() * f.frameBytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TessalStreamCt)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetImageNginx(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.nginxError.empty()) {
    state.SkipWithError(f.nginxError.c_str());
    return;
  }
  GetImages(state, f.nginxPort, true);
}
BENCHMARK(BM_GetImageNginx)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
