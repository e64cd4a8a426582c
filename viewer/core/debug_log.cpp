/*
 * Appends text to a debug log in the program's folder when a control file there turns logging on,
 * and masks secret switch values in command lines. ProcessDebugLog supplies the shared CDebugLog;
 * its first Open, IsActive or Write runs DoOpen once, and the outcome in m_active holds for the
 * rest of the process. A changed setting therefore takes effect at the next start. The masking
 * functions are pure text handling and share no state with the log.
 */
#include "viewer/core/debug_log.h"

#include <filesystem>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/profile.h"
#include "platform/base/text.h"

namespace {

constexpr wchar_t kControlFile[] = L"zor2.ini";
constexpr wchar_t kLogBase[] = L"zor2_debug";
constexpr std::uint32_t kValueChars = 260;

std::wstring Stars() {
  return std::wstring(64, L'*');
}

}  // namespace

CDebugLog::CDebugLog(std::wstring programDir) : m_dir(std::move(programDir)) {}

CDebugLog::~CDebugLog() {
  if (m_stream) std::fclose(m_stream);
}

std::wstring CDebugLog::ControlFilePath() const {
  return plat::JoinPath(m_dir, kControlFile);
}
std::wstring CDebugLog::LogPath() const {
  return plat::JoinPath(m_dir, std::wstring(kLogBase) + L".log");
}
std::wstring CDebugLog::OldLogPath() const {
  return plat::JoinPath(m_dir, std::wstring(kLogBase) + L".old");
}

void CDebugLog::Open() {
  std::call_once(m_once, [this] { DoOpen(); });
}

bool CDebugLog::IsActive() {
  Open();
  return m_active;
}

void CDebugLog::DoOpen() {
  m_active = false;
  if (m_dir.empty()) return;

  wchar_t value[kValueChars] = {};
  plat::ReadProfileString(L"LOGGING", L"DoLogging", L"0", value, kValueChars, ControlFilePath());
  // Just the first character counts, and a missing file or key yields the default "0", so logging
  // is off unless asked for.
  if (value[0] != L'1') return;

  const std::wstring log = LogPath();
  std::uint64_t size = 0;
  // The size is checked only at opening, so a log may outgrow kRotateSize during a run. One older
  // log is kept; a previous one is removed to make room.
  if (plat::GetFileSize(log, size) == ERROR_SUCCESS && size > kRotateSize) {
    const std::wstring old = OldLogPath();
    plat::RemoveFile(old);  // failures leave the log to be appended to
    plat::RenameFile(log, old, false);
  }

  m_stream = plat::OpenFile(log, L"at");
  // m_active is still false here, so after a failed open later writes are silently dropped.
  if (!m_stream) return;

  plat::TimeParts now = plat::LocalTime();
  std::wstring time = plat::Format(L"%02u:%02u:%02u", unsigned(now.hour), unsigned(now.minute),
                                   unsigned(now.second));
  std::wstring date = plat::Format(L"%02u/%02u/%02u", unsigned(now.month), unsigned(now.day),
                                   unsigned(now.year % 100));
  std::wstring header = L"\n\n" + Stars() + L"\n";
  header += plat::Format(L"Time:%s", time.c_str());
  header += plat::Format(L"\tDate:%s", date.c_str());
  header += L"\n" + Stars() + L"\n";
  // Calls Put, not Write: Write would call Open and re-enter the call_once that is still running,
  // which deadlocks.
  Put(header);
  m_active = true;
}

// Requires an open stream, which DoOpen and Write check beforehand. The flush after each text
// hands it to the system, so it survives a later crash of the process.
void CDebugLog::Put(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 16);
  for (char c : plat::WideToAnsi(text)) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), m_stream);
  std::fflush(m_stream);
}

// No line break is added; callers supply their own.
void CDebugLog::Write(std::wstring_view text) {
  Open();
  if (m_active && m_stream) Put(text);
}

CDebugLog& ProcessDebugLog() {
  // Never destroyed: the stream stays open while any thread may still write.
  static CDebugLog* log = [] {
    std::filesystem::path dir = plat::ProgramDir();
    // An unknown program folder becomes an empty string, which DoOpen takes as logging off.
    return new CDebugLog(dir.empty() ? std::wstring() : plat::FromNativePath(dir.string()));
  }();
  return *log;
}

void OpenDebugLogFile() {
  ProcessDebugLog().Open();
}

void WriteDebugLog(const std::wstring& text) {
  ProcessDebugLog().Write(text);
}

void WriteDebugLog(const wchar_t* text) {
  if (text) ProcessDebugLog().Write(text);
}

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// End of the argument that starts at `pos`, by the Windows rules: blanks end it outside
// quotes; 2n backslashes before a quote are n backslashes and the quote toggles quoting,
// 2n+1 give a literal quote; "" inside quotes is a literal quote.
std::size_t ArgumentEnd(std::wstring_view s, std::size_t pos) {
  bool quoted = false;
  while (pos < s.size()) {
    wchar_t c = s[pos];
    if (c == L'\\') {
      std::size_t n = 0;
      while (pos < s.size() && s[pos] == L'\\') ++n, ++pos;
      if (pos < s.size() && s[pos] == L'"') {
        // The parity of the backslashes decides: two before a quote leave it active and toggle
        // quoting, one makes it literal. The quote is stepped over in both cases so that the loop
        // does not examine it again.
        if (n % 2 == 0) quoted = !quoted;
        ++pos;
      }
      continue;
    }
    if (c == L'"') {
      if (quoted && pos + 1 < s.size() && s[pos + 1] == L'"') {
        pos += 2;
        continue;
      }
      quoted = !quoted;
      ++pos;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    ++pos;
  }
  // An unclosed quote makes the argument run to the end of the text.
  return pos;
}

// Matches the words anywhere in the name and in any case, so "UserPassword" and "sessionid" both
// count.
bool IsSecretName(std::wstring_view name) {
  static const wchar_t* const kWords[] = {L"login", L"password", L"session", L"security"};
  std::wstring lower;
  for (wchar_t c : name) lower += plat::ToLower(c);
  for (const wchar_t* w : kWords)
    if (lower.find(w) != std::wstring::npos) return true;
  return false;
}

// The argument with a secret switch value left out, or the argument as it was.
std::wstring MaskArgument(std::wstring_view arg) {
  std::size_t i = 0;
  while (i < arg.size() && arg[i] == L'"') ++i;
  if (i >= arg.size() || (arg[i] != L'/' && arg[i] != L'-')) return std::wstring(arg);
  std::size_t eq = arg.find(L'=', i);
  if (eq == std::wstring_view::npos) return std::wstring(arg);
  std::wstring name;
  // Quotes inside the name are dropped before the test, so /pass"word"=x is still recognised as
  // password.
  for (std::size_t k = i + 1; k < eq; ++k)
    if (arg[k] != L'"') name += arg[k];
  if (!IsSecretName(name)) return std::wstring(arg);
  std::wstring out(arg.substr(0, eq));
  std::size_t quotes = 0;
  for (wchar_t c : out) quotes += c == L'"';
  // The cut removes the `=` and everything after it, possibly including a closing quote.
  // "/password=a b" in quotes is cut to one quote and the name, so a quote is added to keep the
  // arguments that follow separate.
  if (quotes % 2) out += L'"';
  return out;
}

}  // namespace

std::wstring MaskCommandLine(std::wstring_view commandLine) {
  std::wstring out;
  out.reserve(commandLine.size());
  std::size_t pos = 0;
  while (pos < commandLine.size()) {
    if (IsBlank(commandLine[pos])) {
      out += commandLine[pos++];
      continue;
    }
    // The character at `pos` is not blank, so ArgumentEnd moves at least one place and the loop
    // ends. Blanks are copied as they are: app.exe /login=bob /x becomes app.exe /login /x.
    std::size_t end = ArgumentEnd(commandLine, pos);
    out += MaskArgument(commandLine.substr(pos, end - pos));
    pos = end;
  }
  return out;
}
