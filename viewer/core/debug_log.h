// The plain debug log beside the program: "zor2_debug.log", switched on by key "DoLogging"
// of section "LOGGING" in "zor2.ini" in the same folder. Whether it is on is decided once, on
// the first write; a log above 10,000,000 bytes is kept as "zor2_debug.old" and a new one
// started. Every opening appends a header block with the time and date. Wide text is stored
// as ANSI text with CR LF line ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

class CDebugLog {
 public:
  static constexpr std::uint64_t kRotateSize = 10000000;

  // `programDir`: the folder holding the control file and the log; empty when the program's
  // folder is not known (the log then stays off).
  explicit CDebugLog(std::wstring programDir);
  ~CDebugLog();
  CDebugLog(const CDebugLog&) = delete;
  CDebugLog& operator=(const CDebugLog&) = delete;

  // Decides and opens the log the first time; later calls do nothing.
  void Open();
  // Opens when needed, then appends the text unchanged and flushes.
  void Write(std::wstring_view text);
  bool IsActive();

  std::wstring LogPath() const;
  std::wstring OldLogPath() const;
  std::wstring ControlFilePath() const;

 private:
  void DoOpen();
  void Put(std::wstring_view text);

  std::wstring m_dir;
  std::once_flag m_once;
  bool m_active = false;
  std::FILE* m_stream = nullptr;
};

// The process's debug log, beside the running program; it stays open until the process ends.
CDebugLog& ProcessDebugLog();
void OpenDebugLogFile();
void WriteDebugLog(const std::wstring& text);
void WriteDebugLog(const wchar_t* text);  // null writes nothing

// The command line with the values of login, password, session and security switches left
// out: a switch ('/' or '-') whose name contains one of these words, in any case, is written
// as its switch character and name only. Everything else is kept as it was; arguments are
// split as the Windows command line is (blanks and tabs outside double quotes).
std::wstring MaskCommandLine(std::wstring_view commandLine);
