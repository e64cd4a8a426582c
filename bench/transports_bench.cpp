// The libcurl transport fetching files from a loopback nginx, 8 in parallel (a new cache and
// client per file, as the cache factory makes them), beside the curl command fetching the same
// files with 8 parallel transfers in the same run. Each iteration fetches one batch.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tests/loopback_peers.h"
#include "viewer/cache/file_info.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

// Sets both the number of loading threads and curl's parallel limit, so the two sides stay
// comparable.
constexpr int kLanes = 8;


// True once something accepts connections on the loopback port; the connection is closed without a
// request.
bool Reachable(std::uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Writes the files to fetch and runs the nginx that serves them, for both benchmarks. A failure
// leaves its reason in error, which the benchmarks check before they use the port.
struct Fixture {
  fs::path dir;
  pid_t nginx = -1;
  std::uint16_t port = 0;
  std::string error;

  Fixture() {
    dir = fs::temp_directory_path() / ("transports-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "files");
    // 64 small files of 512 KiB make a batch of 32 MiB, and 16 big ones of 8 MiB make 128 MiB.
    // Names() and the sizes in the benchmarks repeat these numbers and must follow a change here.
    for (const auto& [prefix, size, count] : {std::tuple{"s", 512u << 10, 64}, std::tuple{"b", 8u << 20, 16}}) {
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 255);
      for (int i = 0; i < count; ++i)
        std::ofstream(dir / "files" / (std::string(prefix) + std::to_string(i)), std::ios::binary) << bytes;
    }
    const char* exe = nullptr;
    // The loop does not stop at a match, so /usr/bin/nginx is taken where both exist.
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
      if (access(p, X_OK) == 0) exe = p;
    if (!exe) {
      error = "nginx is not installed";
      return;
    }
    port = static_cast<std::uint16_t>(nettest::FreePort());
    const std::string d = dir.string();
    // "daemon off" keeps the master as the child forked below, so that the destructor can stop and
    // reap it. The paths nginx writes to lie in the bench directory.
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nworker_processes 4;\npid " << d << "/nginx.pid;\nerror_log " << d
        << "/nginx-error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  sendfile on;\n  keepalive_requests 1000000;\n  client_body_temp_path " << d
        << "/t1;\n  proxy_temp_path " << d << "/t2;\n  fastcgi_temp_path " << d
        << "/t3;\n  uwsgi_temp_path " << d << "/t4;\n  scgi_temp_path " << d << "/t5;\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << d << "/files; }\n}\n";
    // Lets nginx workers that run under another account than this process reach the files.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    nginx = fork();
    if (nginx == 0) {
      execl(exe, exe, "-q", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(),
            static_cast<char*>(nullptr));
      // Only reached when execl fails; it ends the child without running the exit handlers copied
      // from the parent.
      _exit(127);
    }
    // Polls for about 5 seconds at most and stops as soon as the port accepts.
    for (int i = 0; i < 100 && !Reachable(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Reachable(port)) error = "nginx did not start";
  }
  ~Fixture() {
    // Waits for nginx to end before the directory is removed under it.
    if (nginx > 0) {
      kill(nginx, SIGTERM);
      waitpid(nginx, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
  }
};

// Built on the first call, before any timed loop, and torn down at process exit.
Fixture& TheFixture() {
  static Fixture f;
  return f;
}

// Rebuilds the file names the fixture wrote: s0 to s63, or b0 to b15.
std::vector<std::string> Names(bool big) {
  std::vector<std::string> names;
  for (int i = 0; i < (big ? 16 : 64); ++i) names.push_back((big ? "b" : "s") + std::to_string(i));
  return names;
}

// One file through a new cache and client, as the factory does for the HTTP kinds.
bool LoadOne(const std::string& name, std::uint32_t size, int memoryMode) {
  SServerZavazuInfo loc;
  loc.transportKind = TRANSPORT_HTTP;
  loc.server = L"127.0.0.1:" + std::to_wstring(TheFixture().port);
  loc.imageServlet.clear();
  loc.resourceServlet.clear();
  loc.memoryMode = memoryMode;
  LibCurlCache cache(loc, 0);
  SFileRequest r;
  r.name = std::wstring(name.begin(), name.end());
  r.loadNow = true;  // on this thread, then the process step
  CFileInfo* record = cache.GetFileInfo(r);
  CLayer* layer = record ? record->GetDataLayer(0) : nullptr;
  if (!layer) return false;
  // The exact byte count decides, so a partial load is a failure even though a layer exists.
  if (layer->GetLoaded() == size) return true;
  static std::atomic<bool> told{false};
  // exchange returns the old value, so one thread alone gets to print. The flag lasts for the
  // whole process and keeps later failures from flooding the output.
  if (!told.exchange(true)) {
    std::fprintf(stderr, "load of %s failed: %ls (%u of %u bytes)\n", name.c_str(),
                 layer->GetErrorMessage().c_str(), layer->GetLoaded(), size);
  }
  return false;
}

// Arguments are the file size class and the memory mode. Threads are started and joined within
// each iteration, so their cost is part of the measured time, as the start of the process is in
// CurlCommand.
void Transport(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const bool big = state.range(0) != 0;
  const std::uint32_t size = big ? 8u << 20 : 512u << 10;
  const auto names = Names(big);
  // Counted by the lanes and reported after the loop, because the lanes run on their own threads.
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&, lane] {
        // A fixed stride shares out the names without a common queue: lane 3 takes 3, 11, 19 and
        // so on. That is eight small or two big files for each lane.
        for (std::size_t i = static_cast<std::size_t>(lane); i < names.size(); i += kLanes)
          if (!LoadOne(names[i], size, static_cast<int>(state.range(1)))) ++failures;
      });
    }
    // Ends the batch, and is required before the vector goes, since destroying a joinable thread
    // terminates the program.
    for (auto& t : lanes) t.join();
  }
  if (failures) state.SkipWithError("a load failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * names.size() * size));
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * names.size()), benchmark::Counter::kIsRate);
}

// Each iteration runs one curl process for the whole batch, so the time includes its start and
// exit.
void CurlCommand(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const bool big = state.range(0) != 0;
  const std::uint32_t size = big ? 8u << 20 : 512u << 10;
  const auto names = Names(big);
  // "-f" turns HTTP errors into a failing exit status, which the loop checks. "--noproxy *" keeps
  // proxy settings of the environment away from the loopback transfers.
  std::vector<std::string> args = {"curl", "-s", "-f", "--no-progress-meter", "--parallel", "--parallel-max",
                                   std::to_string(kLanes), "--noproxy", "*"};
  // curl pairs outputs with URLs, so each URL needs its own "-o" to keep the body off standard
  // output.
  for (const auto& n : names) {
    args.push_back("-o");
    args.push_back("/dev/null");
    args.push_back(f.Url(n));
  }
  // The pointers lead into the strings of args, which must not change from here on. execvp needs
  // the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  bool failed = false;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stderr);
      execvp("curl", argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A curl ended by a signal counts as failed, as does any exit status other than 0, including
    // the 127 of a failed execvp.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  if (failed) state.SkipWithError("curl failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * names.size() * size));
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * names.size()), benchmark::Counter::kIsRate);
}

}  // namespace

// Second argument: the cache's memory mode (1 the default paging-file mapping, 0 heap).
BENCHMARK(Transport)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"8MiB", "mode"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CurlCommand)->Arg(0)->Arg(1)->ArgName("8MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
