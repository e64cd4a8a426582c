/*
 * Turns failures into translated messages, shows or logs them, and keeps the process-wide record
 * of the first one. An exception stores its code and formatted description when made; its message
 * is built on the first GetMessage call, which also publishes code and message to the shared error
 * state. CReportError copies all of this in SetError, puts the caller's text in front in its show
 * methods, and logs the outcome in its destructor. The shared code and message are guarded by one
 * mutex, the session counter and flag are atomics, and ResetProcessErrorState clears them all.
 */
#include "viewer/foundation/exceptions.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/sync/message.h"
#include "platform/ui/prompt.h"
#include "platform/ui/window.h"
#include "tessal/base/error_names.h"
#include "tessal/base/trace.h"
#include "viewer/foundation/app_state.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/core/debug_log.h"
#include "viewer/core/debug_trace.h"

namespace {

namespace mb = plat::ui::win;

// printf-style into the viewer's formatting buffer: 4096 characters, or twice the format's
// length when the format is longer than 2047; the result is cut at the buffer's end.
std::wstring FormatLimited(const wchar_t* format, va_list args) {
  // A null format gives an empty text and never reaches the formatter.
  if (!format) return L"";
  const std::size_t length = std::char_traits<wchar_t>::length(format);
  const std::size_t buffer = length > 2047 ? 2 * length : 4096;
  std::wstring text = plat::FormatV(format, args);
  if (text.size() > buffer - 1) text.resize(buffer - 1);
  return text;
}

std::wstring Load(unsigned int id) {
  return CTransEngine::GetInstance()->LoadString(id);
}

// A code of 0 means that no error is recorded. SetProcessErrorCode changes the code alone, so the
// message may be empty or come from an earlier error.
struct ErrorState {
  std::mutex lock;
  int code = 0;
  std::wstring message;
};

// Made on first use, so it is ready even during static initialisation, and never deleted, so
// destructors that run at exit can still take the lock.
ErrorState& Errors() {
  static ErrorState* state = new ErrorState;  // lives as long as the process
  return *state;
}

std::atomic<int> g_sessionFailures{0};
std::atomic<bool> g_sessionWarningShown{false};

// The first error wins until the state is reset; later ones, often just consequences, do not
// replace it.
void SetProcessErrorIfNone(int code, const std::wstring& message) {
  ErrorState& s = Errors();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.code == 0) {
    s.code = code;
    s.message = message;
  }
}

// Unlike SetProcessErrorIfNone, this overwrites a code that is already there.
void SetProcessErrorCode(int code) {
  ErrorState& s = Errors();
  std::lock_guard<std::mutex> g(s.lock);
  s.code = code;
}

// The system's message table. A facility-7 HRESULT carries a Win32 error number.
const wchar_t* SystemText(std::uint32_t code) {
  // The full code is looked up first and only then its low word: 0x80070005 falls back to error 5.
  // A low word of 0 is left out, as it would name success.
  if (const wchar_t* text = ZorWin32Message(code)) return text;
  if ((code & 0xFFFF0000u) == 0x80070000u && (code & 0xFFFFu) != 0)
    return ZorWin32Message(code & 0xFFFFu);
  return nullptr;
}

std::wstring TrimRight(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || (text.back() >= L'\t' && text.back() <= L'\r')))
    text.pop_back();
  return text;
}

// The window layer has no keyboard state yet: the Ctrl key never reads as down.
bool IsControlKeyDown() {
  return false;
}

// A break for an attached debugger; without one nothing happens.
void BreakIntoDebugger() {
  std::string status;
  // On Linux this file names the tracing process, with 0 when there is none. The check matters
  // because an unhandled SIGTRAP ends the process.
  if (plat::ReadFileBytes(L"/proc/self/status", status) != ERROR_SUCCESS) return;
  const std::size_t at = status.find("TracerPid:");
  if (at == std::string::npos) return;
  // 10 is the length of "TracerPid:".
  std::size_t i = at + 10;
  while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
  if (i < status.size() && status[i] != '0') std::raise(SIGTRAP);
}

}  // namespace

// ---- CBaseException

std::wstring CBaseException::GetMessage() {
  // The virtual BuildMessage runs only while the message is empty, so a text added earlier with
  // AppendMessage keeps it from running here.
  if (m_message.empty()) BuildMessage();
  if (m_code != 0 && !m_message.empty()) SetProcessErrorIfNone(m_code, m_message);
  return m_message;
}

void CBaseException::AppendMessage(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  m_message += FormatLimited(format, args) + L"\n";
  va_end(args);
}

void CBaseException::AppendDetail(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  m_detail += FormatLimited(format, args) + L"\n";
  va_end(args);
}

void CBaseException::AddContext(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // The newest context goes on top: "read failed" with the context "series 3" and then "study 1"
  // reads "study 1", "  series 3", "  read failed" on three lines.
  m_description = FormatLimited(format, args) + L"\n  " + m_description;
  va_end(args);
}

// ---- CRuntimeException

CRuntimeException::CRuntimeException(int code, const wchar_t* format, ...) : CBaseException(code) {
  va_list args;
  va_start(args, format);
  m_description = FormatLimited(format, args);
  va_end(args);
}

void CRuntimeException::BuildMessage() {
  if (m_code != 0) {
    // No WinINet module is loaded here; the system's table holds every text there is.
    if (const wchar_t* text = SystemText(static_cast<std::uint32_t>(m_code))) {
      std::wstring line;
      // Line breaks inside the system text are removed so that the code in brackets stays on the
      // same line.
      for (const wchar_t* p = text; *p; ++p)
        if (*p != L'\r' && *p != L'\n') line += *p;
      m_message = plat::Format(L"%s[%d].\n", TrimRight(line).c_str(), m_code);
    } else {
      // The loaded text is itself a format that takes the code.
      m_message = plat::Format(Load(22062).c_str(), m_code);
    }
  }
  // Reached with code 0, or when the text for an unknown code came back empty.
  if (m_message.empty()) m_message = Load(22063);
}

// ---- CServerException

CServerException::CServerException(int code, const wchar_t* format, ...)
    : CBaseException(code), m_time(CurrentDateTime()) {
  va_list args;
  va_start(args, format);
  m_description = FormatLimited(format, args);
  va_end(args);
}

void CServerException::BuildMessage() {
  unsigned int id = 0;
  switch (m_code) {
    case 2:
      id = 22045;
      break;
    case 3:
      id = 22046;
      break;
    case 4:
      id = 22047;
      break;
    case 5:
      id = 22048;
      break;
    case 6:
      id = 22049;
      break;
    case 7:
      id = 22050;
      break;
    case 8:
      // The same text id that CStatusException uses for status 404.
      id = 22024;
      break;
    case 11:
      id = 22051;
      break;
    case 12:
      id = 22052;
      break;
    case 13:
      id = 22054;
      break;
    case 14:
      id = 22055;
      break;
    case 16:
      id = 22057;
      break;
    case 17:
      id = 22058;
      break;
    default:
      break;
  }
  // Codes without a case, such as 1 or 9, use a general format that shows the number.
  const std::wstring text = id ? Load(id) : plat::Format(Load(22044).c_str(), m_code);
  // Replaces any detail added before, and exists only once the message has been built.
  if (m_code == 12) m_detail = Load(22053);
  m_message = Load(22059) + text;
  const std::wstring user = SessionUserName::Get();
  if (!user.empty()) {
    m_message += Load(22060) + user;
    // The time is that of the exception's construction, not of this call, which may come much
    // later.
    m_message += Load(22061) + FormatDateTime(m_time.date);
  }
  m_message += L"\n";
}

// ---- CStatusException

CStatusException::CStatusException(int code, const wchar_t* format, ...) : CBaseException(code) {
  va_list args;
  va_start(args, format);
  m_description = FormatLimited(format, args);
  va_end(args);
}

void CStatusException::BuildMessage() {
  struct StatusText {
    int status;
    unsigned int id;
  };
  static const StatusText kTexts[] = {
      {100, 22004}, {101, 22005}, {200, 22006}, {201, 22007}, {202, 22008}, {203, 22009},
      {204, 22010}, {205, 22011}, {206, 22012}, {300, 22013}, {301, 22014}, {302, 22015},
      {303, 22016}, {304, 22017}, {305, 22018}, {307, 22019}, {400, 22020}, {401, 22021},
      {402, 22022}, {403, 22023}, {404, 22024}, {405, 22025}, {406, 22026}, {407, 22027},
      {408, 22028}, {409, 22029}, {410, 22030}, {411, 22031}, {412, 22032}, {413, 22033},
      {414, 22034}, {415, 22035}, {500, 22036}, {501, 22037}, {502, 22038}, {503, 22039},
      {504, 22040}, {505, 22041},
  };
  std::wstring text;
  for (const StatusText& t : kTexts)
    if (t.status == m_code) text = Load(t.id);
  // Covers a status that is not in the table, such as 306, and a table entry whose text loads
  // empty.
  if (text.empty()) text = plat::Format(Load(22042).c_str(), m_code);
  m_message = plat::Format(Load(22043).c_str(), text.c_str());
}

// ---- CReportError

CReportError::~CReportError() {
  // An error that was shown in a box is logged as well, with the texts the show methods put in
  // front of the message.
  if (m_noError) return;
  const std::wstring report =
      plat::Format(L"----------\n%s: %s---------\n", m_message.c_str(), m_description.c_str());
  CTslConsole::SetTextColor(L"a0");
  // The report is passed as an argument, so a percent sign in it is not taken for a format.
  DebugTrace(L"%s", report.c_str());
  // Restores the colour, which would otherwise stay for all later console output.
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  WriteDebugLog(report);
}

void CReportError::SetError(CBaseException& exception) {
  m_noError = false;
  m_code = exception.GetCode();
  // GetMessage has to come before GetDetail: for server code 12 the detail is set while the
  // message is built.
  m_message = exception.GetMessage();
  m_detail = exception.GetDetail();
  m_description = exception.GetDescription();
  // The kind is recognised by its name, so the text returned by CServerException::GetName must
  // stay the same as this one.
  if (exception.GetName() == L"Server Exception" && (m_code == 12 || m_code == 13))
    ++g_sessionFailures;
}

void CReportError::Error(int code) {
  DebugTrace(L"CReportError::Error()\n");
  m_noError = false;
  // The code goes to the process state only; m_code of the collector is not changed.
  m_message = Load(22002);
  if (code != 0) SetProcessErrorCode(code);
}

bool CReportError::ShowWarning(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatLimited(format, args);
  va_end(args);
  // The old message is read before the assignment, so a second show call on the same collector
  // stacks its text above the first.
  m_message = text + L"\n\n" + GetMessage();
  // The flag is touched only after a session failure, so warnings before that do not use up the
  // one that may be shown. A suppressed warning still reaches the log, since its message is
  // already set.
  if (g_sessionFailures.load() != 0 && g_sessionWarningShown.exchange(true)) return false;
  return ShowReport(REPORT_WARNING, Load(22066), L"\n");
}

bool CReportError::ShowFatalError(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatLimited(format, args);
  va_end(args);
  m_message = text + L"\n\n" + GetMessage();
  return ShowReport(REPORT_FATAL, Load(22067), Load(22000));
}

bool CReportError::AskRetry(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatLimited(format, args);
  va_end(args);
  m_message = text + L"\n\n" + GetMessage();
  return ShowReport(REPORT_RETRY, Load(22068), Load(22001));
}

bool CReportError::ShowReport(int kind, const std::wstring& title, const std::wstring& suffix) {
  // Leaves before the quit message too, so in silent mode a fatal error does not end the program
  // from here.
  if (m_noError || MainFrameClosing.load() || SilentMode.load()) return false;
  unsigned int style = 0;
  switch (kind) {
    case REPORT_WARNING:
      style = mb::MB_OK | mb::MB_ICONEXCLAMATION | mb::MB_TASKMODAL | mb::MB_TOPMOST;
      break;
    case REPORT_FATAL:
      style = mb::MB_OK | mb::MB_ICONSTOP | mb::MB_TOPMOST;
      break;
    case REPORT_RETRY:
      style = mb::MB_YESNO | mb::MB_ICONSTOP | mb::MB_TOPMOST;
      break;
    default:
      break;
  }
  // The description is left out of the box; the destructor writes it to the log.
  const std::wstring shown = m_message + m_detail + suffix;
  const int answer = TransMessageBoxEx(nullptr, shown.c_str(), title.c_str(), style, 1);
  if (IsControlKeyDown()) {
    const std::wstring full = m_message + m_detail + m_description;
    if (TransMessageBoxEx(nullptr, full.c_str(), title.c_str(),
                          mb::MB_OKCANCEL | mb::MB_ICONEXCLAMATION | mb::MB_TOPMOST,
                          1) == mb::IDCANCEL)
      BreakIntoDebugger();
  }
  // A fatal error quits whatever the answer, a retry question only on No.
  if (kind == REPORT_FATAL || (kind == REPORT_RETRY && answer == mb::IDNO))
    plat::PostQuitMessage(-1);
  return kind == REPORT_RETRY && answer == mb::IDYES;
}

// ---- process-wide

std::wstring TslSysError(DWORD code) {
  if (const wchar_t* text = SystemText(code)) return TrimRight(text);
  return plat::Format(L"UNKNOWN ERROR: %p",
                      reinterpret_cast<void*>(static_cast<std::uintptr_t>(code)));
}

int ProcessErrorCode() {
  ErrorState& s = Errors();
  std::lock_guard<std::mutex> g(s.lock);
  return s.code;
}

std::wstring ProcessErrorMessage() {
  ErrorState& s = Errors();
  std::lock_guard<std::mutex> g(s.lock);
  return s.message;
}

int SessionFailureCount() {
  return g_sessionFailures.load();
}

// The atomics are cleared after the lock is released, so another thread may briefly see code 0
// with the old count. Clearing the flag lets the next session failure show a warning again.
void ResetProcessErrorState() {
  {
    ErrorState& s = Errors();
    std::lock_guard<std::mutex> g(s.lock);
    s.code = 0;
    s.message.clear();
  }
  g_sessionFailures.store(0);
  g_sessionWarningShown.store(false);
}
