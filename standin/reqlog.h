// The request log: one line per request; passwords and session ids never reach it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace standin {

// The request target with the values of secret parameters (passwords, session ids) replaced by
// "***".
std::string MaskTarget(std::string_view target);

class RequestLog {
 public:
  explicit RequestLog(const std::filesystem::path& file);  // empty: standard error. Throws Error.
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void Write(const std::string& line);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool own_ = false;
};

}  // namespace standin
