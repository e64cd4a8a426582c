// The benchmarks' stand-in PACS: the samples over HTTPS with the user demo and a viewer
// settings tree of its own (the stand-in's certificate as the CA file).
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"

namespace bench {

namespace fs = std::filesystem;

// A server process is run for the lifetime of one object. The constructor prepares a directory of
// its own, creates the certificate and the user, starts the server in the background and waits
// until it has written its port; the destructor stops the process and deletes the directory. A
// port of 0 after construction means that the set-up failed or no port appeared in time, so
// callers have to check it.
inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// A file that can't be opened gives an empty string, which the wait for the port relies on.
inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stand-in on the samples over HTTPS with the user demo and the viewer's settings tree.
struct SServer {
  fs::path dir;
  int port = 0;
  explicit SServer(const std::string& tag) {
    dir = fs::temp_directory_path() / (tag + "-" + std::to_string(plat::ProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir / "cfg" / "zor" / "Unknown");
    fs::create_directories(dir / "runtime");
    ::chmod((dir / "runtime").c_str(), 0700);
    const std::string d = dir.string();
    std::ofstream(dir / "cfg" / "zor" / "Unknown" / "Zor2.ini") << "[TRANSPORT]\nCAFile=" << d << "/cert.pem\n";
    std::ofstream(dir / "params.txt") << "/login=demo:pw-123\n";
    ::chmod((dir / "params.txt").c_str(), 0600);
    // If either command fails, the constructor ends here with port 0 and no server is started.
    if (Shell("'" PACS_STANDIN_PROGRAM "' make-cert --cert '" + d + "/cert.pem' --key '" + d +
              "/key.pem' >/dev/null && printf 'pw-123\\n' | '" PACS_STANDIN_PROGRAM "' add-user --config '" +
              d + "/standin.ini' --user demo --full-name Demo >/dev/null") != 0)
      return;
    // The server picks a free port and reports it through the port file. The shell returns at once
    // and leaves the process id in a file for the destructor.
    Shell("'" PACS_STANDIN_PROGRAM "' serve --config '" + d + "/standin.ini' --archive '" ZOR_SAMPLES_DIR
          "' --https-port 0 --cert '" + d + "/cert.pem' --key '" + d + "/key.pem' --port-file '" + d +
          "/ports' 2>/dev/null & echo $! >'" + d + "/pid'");
    // The wait lasts up to about 300 * 20 ms = 6 seconds and ends as soon as a port is read.
    for (int i = 0; i < 300 && port == 0; ++i) {
      plat::Sleep(20);
      const std::string ports = Slurp(dir / "ports");
      // The last run of digits in the file is taken: text ending in "443 40123" gives 40123.
      const std::size_t last = ports.find_last_of("0123456789");
      if (last == std::string::npos) continue;
      std::size_t first = last;
      while (first > 0 && std::isdigit(static_cast<unsigned char>(ports[first - 1]))) --first;
      port = std::atoi(ports.substr(first, last - first + 1).c_str());
    }
  }
  ~SServer() {
    Shell("kill $(cat '" + dir.string() + "/pid') 2>/dev/null");
    // With an error code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

}  // namespace bench
