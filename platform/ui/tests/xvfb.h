// Test equipment: an Xvfb server on a display number it chooses itself (-displayfd), so tests
// running at once never take each other's display. It ends with the object or the process.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace uitest {

class XvfbServer {
 public:
  // args: Xvfb's options after the display choice ("-screen", "0", "1024x768x24", ...).
  explicit XvfbServer(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_pid = ::fork();
    if (m_pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      m_pid = 0;
      return;
    }
    if (m_pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      std::vector<const char*> argv{"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp"};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number and a line feed once it accepts connections.
    std::string text;
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      text.push_back(c);
    }
    ::close(fds[0]);
    if (!text.empty()) {
      m_display = std::stoi(text);
      return;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
      m_pid = 0;
    }
  }
  ~XvfbServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // The display number; -1 when the server did not start.
  int Display() const { return m_display; }
  // The program is not installed.
  bool Missing() const { return m_missing; }

 private:
  pid_t m_pid = 0;
  int m_display = -1;
  bool m_missing = false;
};

}  // namespace uitest
