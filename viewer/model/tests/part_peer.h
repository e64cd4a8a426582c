// Test equipment: part_peer.py, the HTTP server of the pipe-loader and study-part tests,
// started once for the program in a work folder of its own and stopped at exit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"

namespace model_test {

class PartPeer {
 public:
  static PartPeer& Get() {
    static PartPeer* peer = [] {
      auto* p = new PartPeer;
      p->dir = plat::TempDir() / ("zor_part_peer_" + std::to_string(plat::ProcessId()));
      std::filesystem::remove_all(p->dir);
      std::filesystem::create_directories(p->dir);
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {(std::filesystem::path(ZOR_TEST_DATA) / "part_peer.py").wstring(),
                    p->dir.wstring()};
      if (p->process.Start(start) == ERROR_SUCCESS) {
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(20))
          if (std::filesystem::exists(p->dir / "port")) break;
      }
      std::ifstream(p->dir / "port") >> p->port;
      std::atexit([] {
        PartPeer& q = *s_peer;
        std::ofstream((q.dir / "stop").string()).put('\n');
        if (q.process.IsStarted() && q.process.Wait(20000) != WAIT_OBJECT_0) q.process.Terminate(1);
        std::error_code ignored;
        std::filesystem::remove_all(q.dir, ignored);
      });
      return s_peer = p;
    }();
    return *peer;
  }

  std::wstring Server() const { return L"127.0.0.1:" + std::to_wstring(port); }
  // The next request fails: "500", "header" (error headers) or "drop" (connection closed).
  void Fault(const std::string& kind) { std::ofstream((dir / "fault").string()) << kind; }
  // The logged requests (JSON lines) from the given line on.
  std::vector<std::string> Requests(std::size_t from = 0) const {
    std::ifstream in(dir / "requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (from >= lines.size()) return {};
    return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end());
  }
  std::size_t RequestCount() const { return Requests().size(); }

  std::filesystem::path dir;
  int port = 0;
  plat::Process process;

 private:
  static inline PartPeer* s_peer = nullptr;
};

// The value of a field of one logged request line ("path", "query", "body" hex, "method").
inline std::string LoggedField(const std::string& line, const std::string& field) {
  const std::string key = "\"" + field + "\": \"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace model_test
