// Test helpers: a temporary folder per test, shell commands, a stand-in process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace standin_test {

// A folder unique to this process and test, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string Slurp(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& text);
// Runs a shell command; its standard output goes to *out when given. Returns the exit status.
int Shell(const std::string& command, std::string* out = nullptr);
// Single-quoted for the shell.
std::string Quote(const std::string& s);
// Percent-escapes every byte outside [A-Za-z0-9-._~], as curl_escape does.
std::string Escape(const std::string& s);

// A P-256 certificate for 127.0.0.1 and localhost and its key, made by the openssl tool
// itself; the tool's exit status.
int MakeTestCertificate(const std::filesystem::path& cert, const std::filesystem::path& key);

// A configuration with one user ("demo", password "s3cret pass+word") in dir; returns its path.
std::filesystem::path WriteTestConfig(const std::filesystem::path& dir,
                                      const std::string& serverLines);
inline const char* const kUser = "demo";
inline const char* const kPassword = "s3cret pass+word";

// The pacs-standin program started on free loopback ports; stopped (SIGTERM, then waited) on
// destruction.
class StandinProcess {
 public:
  StandinProcess(const std::filesystem::path& config, const std::filesystem::path& archive,
                 const std::filesystem::path& dir, const std::vector<std::string>& extra = {});
  ~StandinProcess();
  int httpPort = 0, httpsPort = 0;
  int tessalPort = 0;  // the hosted streaming server's raw TCP listener, with --tessal-port

 private:
  pid_t pid_ = -1;
};

}  // namespace standin_test
