// The streaming server hosted by the stand-in: the project's own CTessalhost serves the
// "/Tessal?" requests of the stand-in's HTTP and HTTPS listeners (each on a thread of its own,
// through the front end's request context and an HTTP server channel) and, when configured,
// its own raw TCP listener. It gets a "TessalConfig.ini" and a share table of its own, in a
// private folder: the share "\\127.0.0.1\archive" is the archive folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tsl {
class CTessalhost;
}

namespace standin {

struct Config;
class Archive;

// One "/Tessal" request as the listener read it (body whole), and the connection it came on.
struct TessalExchange {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, as sent
  std::string body;
  bool keepAlive = true;
  // Blocking write of response bytes; false once the connection failed.
  std::function<bool(const std::string&)> write;
  // Any thread: shuts the connection down, so that a blocked write returns.
  std::function<void()> cancel;
};

class TessalHost {
 public:
  // The storage address and share name the archive is reached under in load tokens.
  static constexpr const char* kStorageAddress = "127.0.0.1";
  static constexpr const char* kShareName = "archive";

  TessalHost(const Config& config, std::shared_ptr<const Archive> archive);
  ~TessalHost();  // Stop()
  TessalHost(const TessalHost&) = delete;
  TessalHost& operator=(const TessalHost&) = delete;

  // Writes the server's configuration and share table, then starts it. Throws Error.
  void Start();
  // Resets the server (its graphs close, so streaming requests end), cancels the requests
  // still running and joins their threads. Later requests are not served.
  void Stop();

  // At most this many requests run at once; the next ones wait for a running one to end.
  static constexpr size_t kMaxRunning = 256;

  // Runs job on a thread of its own (joined by Stop), or once a running one ends when
  // kMaxRunning run; false once stopped (jobs still waiting then never run).
  bool Launch(std::function<void()> job);
  // Serves one request on the calling thread. True when the connection may carry another.
  bool Serve(TessalExchange& exchange);

  // The raw TCP listener's port; 0 without one.
  uint16_t TcpPort() const;
  const std::filesystem::path& Folder() const { return folder_; }
  tsl::CTessalhost* Server() { return server_; }

 private:
  class Context;
  // The test hooks: true when the hook answered the request itself.
  bool ServeHook(Context& context, TessalExchange& exchange);
  void LogBody(const TessalExchange& exchange);

  std::string bind_;
  bool hooks_ = false;
  std::filesystem::path testLog_;
  std::mutex hookLock_;
  int nextError_ = 0;
  int nextGraph_ = 0;
  int64_t samples_ = 0, sampleSize_ = 0, rateKBps_ = 0;
  int tcpPort_ = -1;  // -1: no raw TCP listener
  std::shared_ptr<const Archive> archive_;
  std::filesystem::path folder_;
  tsl::CTessalhost* server_ = nullptr;

  std::mutex lock_;
  bool stopped_ = false;
  std::set<Context*> live_;
  struct Job {
    std::thread thread;
    bool done = false;
  };
  std::list<Job> jobs_;
  size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace standin
