// The viewer's start-up: from the exec of a /blank viewer given the sample CT to its parent's
// 1064/1075 (the tool zor-thread-msg is the parent and stamps the message), beside curl
// fetching the same start-up reply from the same stand-in server. Ten runs each; the ratio of
// the medians is the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"

namespace fs = std::filesystem;

namespace {

// Runs the command through /bin/sh -c and waits for at most 120000 ms. A shell that does not start
// or does not finish in time gives -1, so a caller that compares with 0 handles it like any other
// failed exit code.
int Shell(const std::string& command) {
  plat::ProcessStart start;
  start.program = "/bin/sh";
  start.args = {L"-c", plat::Utf8ToWide(command)};
  plat::Process process;
  if (process.Start(start) != ERROR_SUCCESS || process.Wait(120000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  process.GetExitCode(&code);
  return static_cast<int>(code);
}

// A file that cannot be opened gives an empty string and no error. The port polling in Server
// depends on this, since it reads the file before the server may have written it.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Server {
  fs::path dir;
  plat::Process process;
  int port = 0;
  Server() {
    // The process id in the name keeps the directories of two runs at the same time apart.
    dir = fs::temp_directory_path() / ("vardex-bench-" + std::to_string(plat::ProcessId()));
    fs::create_directories(dir / "cfg" / "zor" / "Unknown");
    const std::string d = dir.string();
    Shell("'" ZOR_STANDIN "' make-cert --cert '" + d + "/cert.pem' --key '" + d + "/key.pem' >/dev/null");
    Shell("printf 'bench-pw\\n' | '" ZOR_STANDIN "' add-user --config '" + d +
          "/standin.ini' --user demo --full-name Demo >/dev/null");
    // The viewer gets cfg as its XDG_CONFIG_HOME, so this file names the certificate made just
    // above. The unnamed stream closes at the end of the statement, which puts the text on disk
    // before anything reads it.
    std::ofstream(dir / "cfg" / "zor" / "Unknown" / "Zor2.ini") << "[TRANSPORT]\nCAFile=" << d << "/cert.pem\n";
    std::ofstream(dir / "params.txt") << "/login=demo:bench-pw\n";
    fs::permissions(dir / "params.txt", fs::perms::owner_read | fs::perms::owner_write);
    plat::ProcessStart start;
    start.program = "/bin/sh";
    // exec replaces the shell with the server, so the process handle is the server's own and
    // Terminate in the destructor reaches it. Port 0 lets the system choose a free port, which
    // comes back through the ports file.
    start.args = {L"-c", plat::Utf8ToWide("exec '" ZOR_STANDIN "' serve --config '" + d + "/standin.ini' --archive '" ZOR_SAMPLES
                                          "' --https-port 0 --cert '" + d + "/cert.pem' --key '" + d +
                                          "/key.pem' --port-file '" + d + "/ports' 2>/dev/null")};
    if (process.Start(start) != ERROR_SUCCESS) return;
    // Tries every 20 ms for up to 30 s. The unsigned difference stays right when the tick count
    // wraps. If no port appears, port stays 0.
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(20)) {
      const std::string ports = ReadAll(dir / "ports");
      const std::size_t at = ports.find("https=");
      if (at != std::string::npos) {
        port = std::stoi(ports.substr(at + 6));
        break;
      }
    }
    // curl reads the address with the login from a private file, not from its arguments.
    std::ofstream(dir / "curl.conf") << "url = \"https://127.0.0.1:" << port
                                     << "/viewerstartup?institution=&login=demo&password=bench-pw&CompareMode=0&study=CTPHANTOM\"\n"
                                     << "cacert = \"" << d << "/cert.pem\"\noutput = \"/dev/null\"\nsilent\n"
                                     << "write-out = \"%{time_total}\\n\"\n";
    fs::permissions(dir / "curl.conf", fs::perms::owner_read | fs::perms::owner_write);
  }
  ~Server() {
    // Start may have failed in the constructor, hence the test. The server is stopped before its
    // directory goes, and the error_code overload keeps remove_all from throwing out of a
    // destructor.
    if (process.IsStarted()) process.Terminate(0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The server starts at the first call, outside the timed loops, and both benchmarks share it until
// the program exits.
Server& GetServer() {
  static Server server;
  return server;
}

void BM_VardexBlankReady(benchmark::State& state) {
  Server& s = GetServer();
  const std::string d = s.dir.string();
  for (auto _ : state) {
    // The redirection truncates parent.txt on each run, so a line from an earlier run cannot pass
    // for this one's.
    const int rc = Shell("XDG_CONFIG_HOME='" + d + "/cfg' XDG_DATA_HOME='" + d + "/data' XDG_CACHE_HOME='" + d +
                         "/cache' XDG_RUNTIME_DIR='" + d + "/run' QT_QPA_PLATFORM=offscreen '" ZOR_THREAD_MSG
                         "' -- '" ZOR_VARDEX "' /server=127.0.0.1:" + std::to_string(s.port) +
                         " /site=zor /security=1 /p='" + d + "/params.txt' /blank /load_quit CTPHANTOM >'" + d +
                         "/parent.txt' 2>/dev/null");
    const std::string parent = ReadAll(s.dir / "parent.txt");
    const std::size_t at = parent.find("1064 1075 ");
    if (rc != 0 || at == std::string::npos) {
      state.SkipWithError("the viewer did not report ready");
      return;
    }
    // "1064 1075 <viewer thread> <ms since the exec>"
    std::istringstream line(parent.substr(at + 10));
    // The searched text is 10 characters long, so reading starts at the thread. "1064 1075 77 412"
    // gives thread 77 and ms 412, which is reported as 0.412 s.
    long long thread = 0, ms = 0;
    line >> thread >> ms;
    state.SetIterationTime(static_cast<double>(ms) / 1000.0);
  }
}

void BM_CurlStartupReply(benchmark::State& state) {
  Server& s = GetServer();
  const std::string d = s.dir.string();
  for (auto _ : state) {
    // The write-out setting makes the total time in seconds curl's only output, so curl.txt parses
    // as a single number.
    if (Shell("curl -K '" + d + "/curl.conf' >'" + d + "/curl.txt'") != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    state.SetIterationTime(std::stod(ReadAll(s.dir / "curl.txt")));
  }
}

auto P90 = [](const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  // Takes the value at rank 90 % of the size, rounded up. Ten values give index 9 - 1 = 8, the
  // ninth smallest; fifteen give index 13, the fourteenth.
  return sorted.empty() ? 0.0 : sorted[(sorted.size() * 9) / 10 - (sorted.size() % 10 == 0 ? 1 : 0)];
};

// One iteration per repetition makes each start-up a sample of its own, so the median and p90 are
// taken over ten runs. Manual time leaves the shell's own start out of the figure.
BENCHMARK(BM_VardexBlankReady)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p90", P90)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlStartupReply)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p90", P90)->ReportAggregatesOnly(true);

}  // namespace
