// Test equipment: the stand-in PACS over HTTPS with a resource store, started once for the
// program by standin_resources.py (user "reader", a random password, the request log and the
// store in its work folder) and stopped at exit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "viewer/foundation/control_file.h"

namespace model_test {

class StandinPeer {
 public:
  // The first call starts it: `name` names its work folder, `archive` is served (an empty one
  // when none), `extraConfig` lines go into its [server] section.
  static StandinPeer& Get(const std::string& name, const std::filesystem::path& launcher,
                          const std::filesystem::path& program,
                          const std::filesystem::path& archive = {},
                          const std::string& extraConfig = "") {
    static StandinPeer* peer = [&] {
      auto* p = new StandinPeer;
      p->dir = plat::TempDir() / (name + "_" + std::to_string(plat::ProcessId()));
      std::filesystem::remove_all(p->dir);
      std::filesystem::create_directories(p->dir);
      if (!extraConfig.empty()) plat::SetEnv("STANDIN_EXTRA_CONFIG", extraConfig);
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {launcher.wstring(), program.wstring(), p->dir.wstring()};
      if (!archive.empty()) start.args.push_back(archive.wstring());
      if (p->process.Start(start) == ERROR_SUCCESS) {
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 60000; plat::Sleep(20))
          if (std::filesystem::exists(p->dir / "ready.ini")) break;
      }
      p->ready.LoadControlFile((p->dir / "ready.ini").wstring(), false, true);
      std::atexit([] {
        StandinPeer& q = *s_peer;
        std::ofstream((q.dir / "stop").string()).put('\n');
        if (q.process.IsStarted() && q.process.Wait(20000) != WAIT_OBJECT_0) q.process.Terminate(1);
        std::error_code ignored;
        std::filesystem::remove_all(q.dir, ignored);
      });
      return s_peer = p;
    }();
    return *peer;
  }

  std::wstring Value(const wchar_t* key) {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetData(key, L"") : L"";
  }
  std::string Log() { return Slurp(dir / "requests.log"); }
  // Log lines that hold the text.
  int Count(const std::string& text) {
    std::istringstream in(Log());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  std::filesystem::path Stored(const std::string& relative) { return dir / "store" / relative; }

  static std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;

 private:
  static inline StandinPeer* s_peer = nullptr;
};

}  // namespace model_test
