// Real peers of the transport tests on loopback: the python3 peer of data/http_peer.py (plain
// and TLS), nginx serving a folder, and a test CA made with openssl that signs the peer's
// certificate. One set per test program, started on first use.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/tests/loopback_peers.h"

namespace trtest {

namespace fs = std::filesystem;

// The bytes run 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives 6. As
// 7 is odd, the sequence repeats after 256 bytes and not sooner, so a block shifted by less than
// that does not compare equal.
inline std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + 3) & 255);
  return v;
}

// A CA and a server certificate for 127.0.0.1 signed by it.
inline bool MakeTestCa(const fs::path& dir, fs::path* caCert, fs::path* cert, fs::path* key) {
  using nettest::RunTool;
  // The CA key is needed for the last of three chained steps: make a self-signed CA, make the
  // server's key and request, sign the request. A failing step skips the rest, but the output
  // paths are set in any case, so the result has to be checked before they are used.
  const fs::path caKey = dir / "ca-key.pem";
  *caCert = dir / "ca.pem";
  *key = dir / "server-key.pem";
  *cert = dir / "server.pem";
  const fs::path csr = dir / "server.csr", ext = dir / "ext.cnf";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  return RunTool("openssl", {L"req", L"-x509", L"-newkey", L"ec", L"-pkeyopt",
                             L"ec_paramgen_curve:P-256", L"-nodes", L"-keyout", caKey.wstring(),
                             L"-out", caCert->wstring(), L"-days", L"2", L"-subj",
                             L"/CN=Zor Test CA"}) &&
         RunTool("openssl", {L"req", L"-newkey", L"ec", L"-pkeyopt", L"ec_paramgen_curve:P-256",
                             L"-nodes", L"-keyout", key->wstring(), L"-out", csr.wstring(),
                             L"-subj", L"/CN=127.0.0.1"}) &&
         RunTool("openssl", {L"x509", L"-req", L"-in", csr.wstring(), L"-CA", caCert->wstring(),
                             L"-CAkey", caKey.wstring(), L"-CAcreateserial", L"-out",
                             cert->wstring(), L"-days", L"2", L"-extfile", ext.wstring()});
}

class PythonPeer {
 public:
  ~PythonPeer() {
    if (process_.IsStarted()) process_.Terminate(0);
  }
  // The peer reports its two ports through a file, so reading is retried while the file is missing
  // or does not yet hold two numbers. After 30 seconds it returns false with the process still
  // running; the destructor ends it.
  bool Start(const fs::path& dir, const fs::path& cert, const fs::path& key) {
    const auto portFile = dir / "peer-ports.txt";
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {(fs::path(ZOR_TEST_DATA) / "http_peer.py").wstring(), portFile.wstring(),
                  cert.wstring(), key.wstring()};
    if (process_.Start(start) != ERROR_SUCCESS) return false;
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(10)) {
      std::ifstream in(portFile);
      if (in >> http >> https) return true;
    }
    return false;
  }
  // Meaningful once Start() has returned true; a failed read can leave one of them at 0.
  int http = 0, https = 0;

 private:
  plat::Process process_;
};

class Nginx {
 public:
  ~Nginx() {
    if (process_.IsStarted()) process_.Terminate(0);
  }
  bool Start(const fs::path& dir, const fs::path& root) {
    const char* exe = nullptr;
    // The loop does not stop at a match, so /usr/bin/nginx wins when both exist.
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
      if (fs::exists(p)) exe = p;
    if (!exe) return false;
    // A port that FreePort() found can be taken by another process before nginx binds it. nginx
    // then exits, and the next attempt writes a new configuration with another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = nettest::FreePort();
      const std::string d = dir.string();
      const fs::path conf = dir / "nginx.conf";
      // Without daemon and master process the started process is the server itself, so its exit
      // code and Terminate() apply to it. The pid, log and temporary paths lie in the scratch
      // folder and need no rights to system folders.
      std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d
                          << "/nginx.pid;\nerror_log " << d << "/nginx-error.log;\n"
                          << "events { worker_connections 256; }\nhttp {\n  access_log off;\n"
                          << "  sendfile on;\n  client_body_temp_path " << d << "/t1;\n"
                          << "  proxy_temp_path " << d << "/t2;\n  fastcgi_temp_path " << d
                          << "/t3;\n  uwsgi_temp_path " << d << "/t4;\n  scgi_temp_path " << d
                          << "/t5;\n  server { listen 127.0.0.1:" << port << "; root "
                          << root.string() << "; }\n}\n";
      plat::ProcessStart start;
      start.program = exe;
      start.args = {L"-q", L"-p", dir.wstring(), L"-c", conf.wstring()};
      if (process_.Start(start) != ERROR_SUCCESS) return false;
      for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 20000; plat::Sleep(10)) {
        DWORD code = 0;
        process_.GetExitCode(&code);
        // Tested before the port is tried: if nginx has exited because another program holds the
        // port, Accepts() could succeed against that program.
        if (code != STILL_ACTIVE) break;
        if (nettest::Accepts(port)) return true;
      }
      if (process_.IsStarted()) process_.Terminate(0);
      // A fresh object for the next attempt, which must not see the state of the ended process.
      process_ = plat::Process();
    }
    return false;
  }
  int port = 0;

 private:
  plat::Process process_;
};

// The peers of this test program.
struct Peers {
  fs::path dir, files, caCert, cert, key;
  PythonPeer peer;
  Nginx nginx;
  // Kept apart so that tests which need just the python3 peer can run where nginx is not
  // installed.
  bool ok = false, nginxOk = false;

  // Gives the exit handler a way to the object: std::atexit() takes a plain function, so its
  // lambda cannot capture the pointer.
  static Peers*& Instance() {
    static Peers* instance = nullptr;
    return instance;
  }
  // This body runs before the members' destructors, so the folder is removed first and the two
  // processes are ended after it. The error_code form keeps a failed removal from throwing.
  ~Peers() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The static initialiser runs once, even with several threads calling, so there is one set of
  // peers and one exit handler.
  static Peers& Get() {
    static Peers* peers = [] {
      auto* p = new Peers;
      p->dir = nettest::ScratchDir("transports");
      p->files = p->dir / "files";
      fs::create_directories(p->files);
      fs::permissions(p->dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
      std::ofstream(p->files / "small.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(Pattern(70000).data()), 70000);
      const auto big = Pattern(3 << 20);
      std::ofstream(p->files / "big.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
      // The peer is not started when making the certificates fails, since it is given their paths.
      p->ok = MakeTestCa(p->dir, &p->caCert, &p->cert, &p->key) &&
              p->peer.Start(p->dir, p->cert, p->key);
      p->nginxOk = p->nginx.Start(p->dir, p->files);
      std::atexit([] { delete Instance(); });
      return p;
    }();
    Instance() = peers;
    return *peers;
  }
};

}  // namespace trtest
