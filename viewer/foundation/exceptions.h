// The viewer's exceptions and its error collector.
//
// Failures are thrown as CRuntimeException (Windows and WinINet errors), CServerException
// (errors the PACS server reports) or CStatusException (HTTP status failures), all rooted in
// CBaseException and caught by reference. A loader keeps a CReportError on its stack, catches
// into it (SetError, or Error(0) for anything else), adds a context line and either shows a
// translated box or lets the collector log the report when it goes out of scope.
//
// Every formatted text is printf-style (the wide conventions of plat::Format) and cut at 4095
// characters, or at twice the format's length less one when the format is longer than 2047.
#pragma once

#include <string>

#include "platform/base/status.h"
#include "viewer/foundation/date_time.h"

class CBaseException {
 public:
  CBaseException() = default;
  explicit CBaseException(int code) : m_code(code) {}
  virtual ~CBaseException() = default;

  virtual int GetCode() { return m_code; }
  // Builds the message when it is empty. The first message with a non-zero code becomes the
  // process's error code and message.
  virtual std::wstring GetMessage();
  virtual std::wstring GetDetail() { return m_detail; }
  virtual std::wstring GetDescription() { return m_description; }
  virtual std::wstring GetName() { return L"Base Exception"; }
  // message += text + "\n"
  virtual void AppendMessage(const wchar_t* format, ...);
  // detail += text + "\n"
  virtual void AppendDetail(const wchar_t* format, ...);
  // description = text + "\n  " + description
  virtual void AddContext(const wchar_t* format, ...);
  virtual void BuildMessage() {}

 protected:
  int m_code = 0;
  std::wstring m_message;
  std::wstring m_detail;
  std::wstring m_description;
};

class CRuntimeException : public CBaseException {
 public:
  CRuntimeException(int code, const wchar_t* format, ...);
  std::wstring GetName() override { return L"Runtime Exception"; }
  void BuildMessage() override;
};

class CServerException : public CBaseException {
 public:
  CServerException(int code, const wchar_t* format, ...);
  std::wstring GetName() override { return L"Server Exception"; }
  void BuildMessage() override;
  const DateValue& GetTime() const { return m_time; }

 private:
  DateValue m_time;  // when the exception was made
};

class CStatusException : public CBaseException {
 public:
  CStatusException(int code, const wchar_t* format, ...);
  std::wstring GetName() override { return L"HTTP Protocol Exception"; }
  void BuildMessage() override;
};

// Box kinds of CReportError::ShowReport.
enum EReportKind { REPORT_WARNING = 0, REPORT_FATAL = 1, REPORT_RETRY = 2 };

class CReportError : public CBaseException {
 public:
  CReportError() = default;
  // Logs the report when an error was recorded: traced in the console colour "a0" and
  // appended to the debug log.
  ~CReportError() override;

  // Records the exception's code, message, detail and description. A server exception with
  // code 12 or 13 counts as a session failure.
  virtual void SetError(CBaseException& exception);
  // Records an internal error; a non-zero code becomes the process's error code.
  virtual void Error(int code);
  // message = text + "\n\n" + message, then a box. After a session failure only the first
  // warning of the process is shown.
  virtual bool ShowWarning(const wchar_t* format, ...);
  // Shows the error and posts the quit message.
  virtual bool ShowFatalError(const wchar_t* format, ...);
  // Asks whether to retry: true for Yes; No posts the quit message.
  virtual bool AskRetry(const wchar_t* format, ...);
  // Shows message + detail + suffix. Nothing without a recorded error, in silent mode or
  // while the main frame closes. True only for a retry question answered Yes.
  virtual bool ShowReport(int kind, const std::wstring& title, const std::wstring& suffix);

  bool HasError() const { return !m_noError; }

 private:
  bool m_noError = true;
};

// The system's text for a Windows error code without its trailing white space, or
// "UNKNOWN ERROR: %p" with the code. (The streaming engine has its own copy, which takes an
// unsigned long.)
std::wstring TslSysError(DWORD code);

// The process's error state, as the application's error query reads it.
int ProcessErrorCode();
std::wstring ProcessErrorMessage();
int SessionFailureCount();
// Clears the error code and message, the session-failure count and the session-warning flag.
void ResetProcessErrorState();
