/*
 * Writes one time-stamped line per call to a file or to standard error, and masks the values of
 * secret parameters in request targets. The two are separate steps: Write does not mask, so a
 * target has to pass through MaskTarget before it becomes part of a line.
 */
#include "standin/reqlog.h"

#include <cctype>
#include <ctime>

#include "standin/error.h"

namespace standin {
namespace {

bool IsSecretKey(std::string_view key) {
  std::string k(key);
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Keys match by substring in any letter case, so "WebSessionID" is masked, and so is "compass";
  // "exid" has to match whole.
  return k.find("pass") != std::string::npos || k.find("psw") != std::string::npos || k == "exid" ||
         k.find("session") != std::string::npos || k.find("token") != std::string::npos;
}

// Masks key=value pairs of one parameter list (separated by `sep`).
void MaskList(std::string_view list, char sep, std::string& out) {
  size_t pos = 0;
  // Separators and empty pieces are copied, so the list keeps its shape: "a=1&password=x&b"
  // becomes "a=1&password=***&b".
  while (pos <= list.size()) {
    size_t end = list.find(sep, pos);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view pair = list.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && IsSecretKey(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(pair);
    }
    if (end < list.size()) out += sep;
    pos = end + 1;
  }
}

}  // namespace

std::string MaskTarget(std::string_view target) {
  std::string out;
  const size_t q = target.find('?');
  // Cutting at "?" first keeps a ";" of the query from being read as a path parameter. Without a
  // "?", q is npos and substr takes the whole target.
  const std::string_view path = target.substr(0, q);
  // Path parameters: /servlet;jsessionid=...
  const size_t semi = path.find(';');
  out.append(path.substr(0, semi));
  if (semi != std::string_view::npos) {
    out += ';';
    MaskList(path.substr(semi + 1), ';', out);
  }
  if (q != std::string_view::npos) {
    out += '?';
    MaskList(target.substr(q + 1), '&', out);
  }
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

RequestLog::RequestLog(const std::filesystem::path& file) {
  if (file.empty()) {
    file_ = stderr;
    return;
  }
  file_ = std::fopen(file.c_str(), "a");
  if (!file_) throw Error("cannot open the request log " + file.string());
  // Set only for a file opened here, so the destructor leaves standard error open.
  own_ = true;
}

RequestLog::~RequestLog() {
  if (own_) std::fclose(file_);
}

void RequestLog::Write(const std::string& line) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // One request, one line: control characters from the request never reach the log.
  std::string clean = line;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  // The lock keeps lines of different threads from mixing, and the flush hands each line over at
  // once instead of leaving it in the buffer.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(file_, "%s %s\n", stamp, clean.c_str());
  std::fflush(file_);
}

}  // namespace standin
