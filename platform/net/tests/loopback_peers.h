// Real peers on loopback for the HTTP tests: the python3 server of data/loopback_server.py
// and `openssl s_server` with a certificate made at test time. Header-only, so the engine's
// tests use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/ipc/process.h"

namespace nettest {

// A folder of its own for the running test, removed by the caller.
inline std::filesystem::path ScratchDir(const std::string& what) {
  auto dir = plat::TempDir() / ("zor-net-" + std::to_string(::getpid()) + "-" + what);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline bool RunTool(const std::string& program, const std::vector<std::wstring>& args) {
  plat::Process p;
  plat::ProcessStart start;
  start.program = program;
  start.args = args;
  if (p.Start(start) != ERROR_SUCCESS) return false;
  if (p.Wait(60000) != WAIT_OBJECT_0) {
    p.Terminate(1);
    return false;
  }
  DWORD code = 1;
  p.GetExitCode(&code);
  return code == 0;
}

// A port nobody listens on at this moment.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A loopback port held bound without listening, so connecting to it is refused and no other
// program can take it while the object lives.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

inline bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The python3 peer: plain HTTP plus the stalling, resetting and late-closing listeners.
class LoopbackServer {
 public:
  ~LoopbackServer() {
    if (process_.IsStarted()) process_.Terminate(0);
  }
  bool Start(const std::filesystem::path& script, const std::filesystem::path& dir) {
    const auto portFile = dir / "ports.txt";
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {script.wstring(), portFile.wstring()};
    if (process_.Start(start) != ERROR_SUCCESS) return false;
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(10)) {
      std::ifstream in(portFile);
      if (in >> http >> stall >> reset >> late) return true;
    }
    return false;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http) + path;
  }
  int http = 0, stall = 0, reset = 0, late = 0;

 private:
  plat::Process process_;
};

// A self-signed certificate (P-256 key) for `host`, as cert.pem and key.pem under the prefix.
inline bool MakeCertificate(const std::filesystem::path& prefix, const std::string& host,
                            std::filesystem::path* cert, std::filesystem::path* key) {
  *cert = prefix.string() + "cert.pem";
  *key = prefix.string() + "key.pem";
  std::wstring h(host.begin(), host.end());
  return RunTool("openssl", {L"genpkey", L"-algorithm", L"EC", L"-pkeyopt",
                             L"ec_paramgen_curve:P-256", L"-out", key->wstring()}) &&
         RunTool("openssl", {L"req", L"-x509", L"-key", key->wstring(), L"-out", cert->wstring(),
                             L"-days", L"2", L"-subj", L"/CN=" + h, L"-addext",
                             L"subjectAltName=DNS:" + h + L",IP:127.0.0.1"});
}

// `openssl s_server -www` on a free loopback port: answers a GET with a status page.
class TlsServer {
 public:
  ~TlsServer() {
    if (process_.IsStarted()) process_.Terminate(0);
  }
  bool Start(const std::filesystem::path& cert, const std::filesystem::path& key) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreePort();
      plat::ProcessStart start;
      start.program = "openssl";
      start.args = {
          L"s_server", L"-quiet",      L"-www", L"-accept",   L"127.0.0.1:" + std::to_wstring(port),
          L"-cert",    cert.wstring(), L"-key", key.wstring()};
      if (process_.Start(start) != ERROR_SUCCESS) return false;
      for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 20000; plat::Sleep(10)) {
        DWORD code = 0;
        process_.GetExitCode(&code);
        if (code != STILL_ACTIVE) break;  // the port was taken: try another
        if (Accepts(port)) return true;
      }
      if (process_.IsStarted()) process_.Terminate(0);
      process_ = plat::Process();
    }
    return false;
  }
  std::string Url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port) + "/";
  }
  int port = 0;

 private:
  plat::Process process_;
};

}  // namespace nettest
