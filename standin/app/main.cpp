// pacs-standin: the stand-in PACS web server.
//
//   pacs-standin serve --config FILE [--archive DIR] [--http-port N] [--https-port N] [--cert FILE
//   --key FILE]
//                      [--port-file FILE] [--resources DIR] [--tessal-port N]
//   pacs-standin add-user --config FILE --user NAME [--full-name TEXT] [--institution TEXT]
//   [--iterations N]
//                         (reads the password from the first line of standard input)
//   pacs-standin make-cert --cert FILE --key FILE
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "standin/archive.h"
#include "standin/tessal_host.h"
#include "standin/config.h"
#include "standin/error.h"
#include "standin/server.h"
#include "standin/service.h"
#include "standin/tls.h"

namespace {

// Returns 2 so that callers can pass it on as the exit code and scripts can tell wrong arguments
// from a failure at run time, which main reports as 1.
int Usage() {
  std::fprintf(
      stderr,
      "usage:\n"
      "  pacs-standin serve --config FILE [--archive DIR] [--http-port N] [--https-port N] "
      "[--cert FILE --key FILE] [--port-file FILE] [--resources DIR] [--tessal-port N]\n"
      "  pacs-standin add-user --config FILE --user NAME [--full-name TEXT] [--institution TEXT] "
      "[--iterations N]   (password on standard input)\n"
      "  pacs-standin make-cert --cert FILE --key FILE\n");
  return 2;
}

// Accepts a decimal number up to 65535 and throws otherwise; main turns that into a message and
// exit code 1. "80x" fails because parsing stops at the x. Zero is let through.
uint16_t Port(const std::string& s) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  // The range is checked before the cast, since 65536 would otherwise be cut down to 0.
  if (s.empty() || *end || v > 65535) throw standin::Error("not a port number: " + s);
  return static_cast<uint16_t>(v);
}

// Runs the server until SIGINT or SIGTERM arrives. The order matters: signals are blocked before
// threads exist, settings are complete before the archive is opened, and ports are reported only
// after both servers have started.
int Serve(const std::map<std::string, std::string>& opt) {
  if (!opt.count("--config")) return Usage();
  // Signals are taken by sigwait below (also while the archive is read); the server threads
  // inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The file is read first so that options on the command line override it. The archive folder may
  // come from either place, so it is checked after both.
  standin::Config cfg = standin::LoadConfig(opt.at("--config"));
  if (opt.count("--archive")) cfg.archive = opt.at("--archive");
  if (opt.count("--http-port")) cfg.httpPort = Port(opt.at("--http-port"));
  if (opt.count("--https-port")) cfg.httpsPort = Port(opt.at("--https-port"));
  if (opt.count("--cert")) cfg.certificate = opt.at("--cert");
  if (opt.count("--key")) cfg.privateKey = opt.at("--key");
  if (opt.count("--resources")) cfg.resources = opt.at("--resources");
  if (opt.count("--tessal-port")) cfg.tessalPort = Port(opt.at("--tessal-port"));
  if (cfg.archive.empty()) throw standin::Error("no archive folder (archive = ... or --archive)");
  auto archive = standin::Archive::Open(cfg.archive);
  size_t images = 0;
  for (const auto& st : archive->Studies())
    for (const auto& se : st.series) images += se.images.size();

  // The service and the streaming host get the same archive object, so both answer from one scan
  // of the folder.
  auto service = std::make_shared<standin::Service>(cfg, archive);
  // Declared before the server, which keeps a plain pointer to it. Locals are destroyed in reverse
  // order, so the streaming host outlives the server on each way out, including exceptions.
  standin::TessalHost tessal(cfg, archive);
  tessal.Start();
  standin::Server server(cfg, service);
  server.SetTessal(&tessal);
  server.Start();
  std::fprintf(stderr, "pacs-standin: %zu studies, %zu objects from %s\n",
               archive->Studies().size(), images, archive->Root().c_str());
  // Ports are asked of the started servers rather than taken from the configuration. A port of 0
  // leaves the line out.
  if (server.HttpPort())
    std::fprintf(stderr, "pacs-standin: http://%s:%u/\n", cfg.bind.c_str(), server.HttpPort());
  if (server.HttpsPort())
    std::fprintf(stderr, "pacs-standin: https://%s:%u/\n", cfg.bind.c_str(), server.HttpsPort());
  if (tessal.TcpPort())
    std::fprintf(stderr, "pacs-standin: streaming server on raw TCP %s:%u\n", cfg.bind.c_str(),
                 tessal.TcpPort());
  if (opt.count("--port-file")) {
    const std::string file = opt.at("--port-file");
    {
      // The text is written under a temporary name and then renamed, so a launcher polling for the
      // file doesn't see half of it. The inner block closes the stream first; otherwise the rename
      // could come before the last bytes are flushed.
      std::ofstream o(file + ".tmp", std::ios::trunc);
      // The raw TCP port first: launchers read the HTTPS port as the last number.
      if (tessal.TcpPort()) o << "tessal=" << tessal.TcpPort() << "\n";
      o << "http=" << server.HttpPort() << "\nhttps=" << server.HttpsPort() << "\n";
    }
    std::rename((file + ".tmp").c_str(), file.c_str());
  }
  int sig = 0;
  // Waits here while the server threads work. A signal that came in earlier, for example during
  // the archive scan, is still pending and ends the wait at once.
  sigwait(&signals, &sig);
  std::fprintf(stderr, "pacs-standin: stopping\n");
  server.Stop();
  return 0;
}

int AddUser(const std::map<std::string, std::string>& opt) {
  if (!opt.count("--config") || !opt.count("--user")) return Usage();
  std::string password;
  if (!std::getline(std::cin, password) || password.empty())
    throw standin::Error("no password on standard input");
  // Input piped from a file with Windows line ends leaves a carriage return after getline. Left in
  // place, it would become part of the hashed password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  unsigned iterations = 100000;
  if (opt.count("--iterations"))
    iterations = static_cast<unsigned>(std::strtoul(opt.at("--iterations").c_str(), nullptr, 10));
  standin::User u;
  u.name = opt.at("--user");
  u.fullName = opt.count("--full-name") ? opt.at("--full-name") : "";
  u.institution = opt.count("--institution") ? opt.at("--institution") : "";
  // What goes into the configuration is the result of HashPassword, not the typed text.
  u.password = standin::HashPassword(password, iterations);
  standin::WriteUser(opt.at("--config"), u);
  std::fprintf(stderr, "pacs-standin: user %s written to %s\n", u.name.c_str(),
               opt.at("--config").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> opt;
  // Arguments are taken in pairs of option and value. The value is accepted whatever it looks
  // like, so in "--config --user" the second word becomes the file name. A repeated option keeps
  // its last value, and unknown ones are stored without complaint.
  for (int i = 2; i < argc; ++i) {
    const std::string key = argv[i];
    if (key.rfind("--", 0) != 0 || i + 1 >= argc) return Usage();
    opt[key] = argv[++i];
  }
  // Exceptions from the commands end here as one line on standard error and exit code 1.
  try {
    if (command == "serve") return Serve(opt);
    if (command == "add-user") return AddUser(opt);
    if (command == "make-cert") {
      if (!opt.count("--cert") || !opt.count("--key")) return Usage();
      standin::WriteSelfSignedCertificate(opt.at("--cert"), opt.at("--key"));
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pacs-standin: %s\n", e.what());
    return 1;
  }
  return Usage();
}
