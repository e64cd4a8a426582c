// Test helpers of the streaming wire: the python3 peer of data/wire_peer.py run per test, a
// capture of the engine's trace lines, and waiting for a condition.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/ipc/process.h"
#include "tessal/base/trace.h"

namespace wiretest {

inline bool WaitFor(const std::function<bool()>& done, std::uint64_t ms = 20000) {
  const std::uint64_t until = plat::TickCount64() + ms;
  while (!done()) {
    if (plat::TickCount64() > until) return false;
    plat::Sleep(2);
  }
  return true;
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of the peer script; the folder and the process go with the object.
class Peer {
 public:
  Peer(const std::string& script, const std::string& mode, std::vector<std::string> args = {}) {
    static int serial = 0;
    dir_ = plat::TempDir() / ("zor-wire-" + std::to_string(::getpid()) + "-" +
                              std::to_string(++serial) + "-" + mode);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {Wide(script), Wide(mode), Wide(PortFile().string()), Wide(OutFile().string())};
    for (const auto& a : args) start.args.push_back(Wide(a));
    started_ = process_.Start(start) == ERROR_SUCCESS;
  }
  ~Peer() {
    if (started_ && process_.Wait(0) == WAIT_TIMEOUT) process_.Terminate(1);
    if (started_) process_.Wait(10000);
    std::filesystem::remove_all(dir_);
  }
  // The listening port, 0 when the peer did not come up.
  int Port() {
    if (!started_) return 0;
    WaitFor([&] { return std::filesystem::exists(PortFile()); }, 20000);
    return std::atoi(ReadAll(PortFile()).c_str());
  }
  // Waits for the peer to end (up to ms) and returns what it recorded.
  std::string Output(std::uint32_t ms = 20000) {
    if (started_) process_.Wait(ms);
    return ReadAll(OutFile());
  }
  // What it recorded so far.
  std::string OutputNow() { return ReadAll(OutFile()); }
  std::filesystem::path PortFile() const { return dir_ / "port"; }
  std::filesystem::path OutFile() const { return dir_ / "out"; }

 private:
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  std::filesystem::path dir_;
  plat::Process process_;
  bool started_ = false;
};

// Collects every trace line while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    Clear();
    previous_ = LogOutputHook.exchange(&Hook);
  }
  ~TraceCapture() { LogOutputHook.store(previous_); }
  static void Clear() {
    std::lock_guard<std::mutex> g(Lock());
    Lines().clear();
  }
  static int Count(const std::wstring& part) {
    std::lock_guard<std::mutex> g(Lock());
    int n = 0;
    for (const auto& line : Lines()) n += line.find(part) != std::wstring::npos;
    return n;
  }
  static std::vector<std::wstring> Copy() {
    std::lock_guard<std::mutex> g(Lock());
    return Lines();
  }

 private:
  static void Hook(const wchar_t* text, int) {
    std::lock_guard<std::mutex> g(Lock());
    Lines().push_back(text ? text : L"");
  }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::wstring>& Lines() {
    static std::vector<std::wstring> lines;
    return lines;
  }
  LogOutputHookFn previous_ = nullptr;
};

}  // namespace wiretest
