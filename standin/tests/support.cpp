/*
 * Gives the tests a private folder, file and shell helpers, and a running server process. A test
 * usually makes a TempDir, writes a certificate and a configuration into it, and hands the
 * configuration to StandinProcess. That class forks the server, waits for the port file the server
 * writes, and takes the listening ports from it. Most helpers report trouble through return values
 * or empty strings, while StandinProcess records test failures itself.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "standin/config.h"

namespace fs = std::filesystem;

namespace standin_test {

TempDir::TempDir() {
  // GoogleTest gives a null pointer here when no test is running, so a TempDir must be made in a
  // test body or a fixture, not as a global.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  path_ = fs::temp_directory_path() / ("standin-" + std::to_string(getpid()) + "-" +
                                       info->test_suite_name() + "-" + info->name());
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string Slurp(const fs::path& p) {
  // A file that can't be opened reads as an empty string, so callers that need content must check
  // for it.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << text;
}

int Shell(const std::string& command, std::string* out) {
  // The redirections are added to the end of the text, so in a list such as "a ; b" they apply to
  // b alone.
  std::FILE* f = popen((command + (out ? "" : " > /dev/null") + " 2>/dev/null").c_str(), "r");
  if (!f) return -1;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    if (out) out->append(buf, n);
  const int status = pclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  // A single quote can't be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: isalnum is undefined for negative values other than EOF, and c >>
  // 4 would index before the table for bytes from 0x80. A space, 0x20, becomes %20.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += '%', out += hex[c >> 4], out += hex[c & 15];
  }
  return out;
}

int MakeTestCertificate(const fs::path& cert, const fs::path& key) {
  return Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
      "/CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
      Quote(key.string()) + " -out " + Quote(cert.string()));
}

fs::path WriteTestConfig(const fs::path& dir, const std::string& serverLines) {
  const fs::path file = dir / "standin.ini";
  WriteFile(file, "; test configuration\n[server]\n" + serverLines + "\n[user " + kUser +
                      "]\npassword = " + standin::HashPassword(kPassword, 1000) +
                      "\nfull_name = Demo Reader\ninstitution = Sample\n");
  return file;
}

StandinProcess::StandinProcess(const fs::path& config, const fs::path& archive, const fs::path& dir,
                               const std::vector<std::string>& extra) {
  const fs::path portFile = dir / "ports.txt";
  const fs::path err = dir / "standin.stderr";
  // A port file left by an earlier start would end the wait below at once and give the old ports.
  fs::remove(portFile);
  std::vector<std::string> args = {PACS_STANDIN_PROGRAM, "serve",          "--config",
                                   config.string(),      "--archive",      archive.string(),
                                   "--port-file",        portFile.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  // argv points into the strings of args, so args must not change from here to execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // The child leaves with _exit so that it neither flushes stdio buffers copied from the parent
    // nor runs the test program's exit handlers.
    if (!std::freopen(err.c_str(), "w", stderr)) _exit(126);
    execv(PACS_STANDIN_PROGRAM, argv.data());
    _exit(127);
  }
  // Waits up to 600 × 50 ms, about 30 s. A child that has already ended is reaped here, and pid_
  // goes back to -1 so that the destructor doesn't signal a process id that is no longer its own.
  for (int i = 0; i < 600 && !fs::exists(portFile); ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::istringstream in(Slurp(portFile));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("http=", 0) == 0)
      httpPort = std::stoi(line.substr(5));
    else if (line.rfind("https=", 0) == 0)
      httpsPort = std::stoi(line.substr(6));
    else if (line.rfind("tessal=", 0) == 0)
      tessalPort = std::stoi(line.substr(7));
  }
  if (!httpPort && !httpsPort) ADD_FAILURE() << "pacs-standin did not start: " << Slurp(err);
}

StandinProcess::~StandinProcess() {
  if (pid_ <= 0) return;
  // The server has to catch SIGTERM and exit with 0: a process killed by the signal itself fails
  // WIFEXITED. The wait has no time limit, so a server that ignores the signal hangs the test.
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "pacs-standin ended with status " << status;
}

}  // namespace standin_test
