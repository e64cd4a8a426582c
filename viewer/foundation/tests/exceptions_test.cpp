/*
 * Checks how failures turn into message texts, how those collect context and detail, and how a
 * report shows and logs them. An exception is built from a code and a format, gains context lines
 * on its way up, and is copied into a CReportError, which asks the user and writes to the debug
 * log when destroyed. Part of the result lives in state shared by the whole process: the first
 * error message, the error code, the count of session failures and the flags that suppress boxes.
 * The tests therefore depend on the fixture to reset that state around them.
 */
#include "viewer/foundation/exceptions.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>

#include "platform/base/tests/debug_capture.h"
#include "platform/base/debug.h"
#include "platform/sync/message.h"
#include "platform/ui/prompt.h"
#include "viewer/foundation/app_state.h"
#include "platform/ui/resources.h"
#include "viewer/core/trans_engine.h"

namespace {

namespace mb = plat::ui::win;

// Cleans on both sides of a test, since the state is global: before, so that nothing left by other
// code counts, and after, so that a language library, a user name or a flag set here cannot leak
// out.
class ExceptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    ResetProcessErrorState();
    CTransEngine::ReleaseInstance();
    CTransEngine::ClearStringCache();
    SilentMode = false;
    MainFrameClosing = false;
    SessionUserName::Set(L"");
  }
};


// The quit code posted to the calling thread's queue, or none.
bool TakeQuit(int* code) {
  // Takes messages off the queue until a quit message turns up, dropping the others. Without one,
  // the caller's code stays unwritten.
  plat::Msg msg;
  while (plat::PeekMessage(&msg, 0, 0, plat::PM_REMOVE))
    if (msg.message == plat::WM_QUIT) {
      *code = static_cast<int>(static_cast<plat::LParam>(msg.wParam));
      return true;
    }
  return false;
}

TEST_F(ExceptionsTest, ServerCodesBecomeTranslatedTexts) {
  const struct {
    int code;
    const wchar_t* text;
  } cases[] = {
      {2, L"Database read"},
      {3, L"Database write"},
      {4, L"Filesystem read"},
      {5, L"Filesystem write"},
      {6, L"Request syntax"},
      {7, L"Service state"},
      {8, L"Object not found"},
      {11, L"No permissions"},
      {12, L"Session not found"},
      {13, L"Session expired"},
      {14, L"Cannot authenticate"},
      {16, L"Password expired"},
      {17, L"Password expired, but user can change password"},
      {15, L"Unknown server error (15)"},
      {0, L"Unknown server error (0)"},
      {-7, L"Unknown server error (-7)"},
  };
  // Codes missing from the table, such as 15, 0 and -7, fall back to a text that carries the
  // number.
  for (const auto& c : cases) {
    CServerException e(c.code, L"request %d", c.code);
    // The user name is empty here, so the message has no user or time lines; the next test covers
    // those.
    EXPECT_EQ(e.GetMessage(), std::wstring(L"Server error: ") + c.text + L"\n") << c.code;
    // Only a session that was not found adds the request to log in again; an expired one, code 13,
    // does not.
    EXPECT_EQ(e.GetDetail(), c.code == 12 ? L"Please login again\n" : L"") << c.code;
    EXPECT_EQ(e.GetName(), L"Server Exception");
  }
}

TEST_F(ExceptionsTest, ServerMessageNamesTheSessionUserAndTime) {
  SessionUserName::Set(L"jdoe");
  CServerException e(13, L"getimage");
  ASSERT_EQ(e.GetTime().status, DateStatus::valid);
  // The expected time comes from the exception itself and not from the clock, so a second passing
  // in between cannot break the comparison.
  EXPECT_EQ(e.GetMessage(), L"Server error: Session expired\nUser name:  jdoe\nOccured on: " +
                                FormatDateTime(e.GetTime().date) + L"\n");
}

TEST_F(ExceptionsTest, HttpStatusesBecomeTranslatedTexts) {
  const struct {
    int status;
    const wchar_t* text;
  } cases[] = {
      {100, L"OK to continue with request"},
      {101, L"Server has switched protocols in upgrade header"},
      {200, L"Request completed OK"},
      {201, L"Object created; reason = new URI"},
      {202, L"Async completion (TBS)"},
      {203, L"Partial completion"},
      {204, L"No info to return"},
      {205, L"Request completed; but clear form"},
      {206, L"Partial GET furfilled"},
      {300, L"Server couldn't decide what to return"},
      {301, L"Object permanently moved"},
      {302, L"Object temporarily moved"},
      {303, L"Redirection w/ new zavazu method"},
      {304, L"If-modified-since was not modified"},
      {305, L"Redirection to proxy; location header specifies proxy to use"},
      {307, L"HTTP/1.1: keep same verb"},
      {400, L"Invalid syntax"},
      {401, L"Zavazu denied"},
      {402, L"Payment required"},
      {403, L"Request forbidden"},
      {404, L"Object not found"},
      {405, L"Method is not allowed"},
      {406, L"No response acceptable to client found"},
      {407, L"Proxy authentication required"},
      {408, L"Server timed out waiting for request"},
      {409, L"User should resubmit with more info"},
      {410, L"The resource is no longer available"},
      {411, L"The server refused to accept request w/o a length"},
      {412, L"Precondition given in request failed"},
      {413, L"Request entity was too large"},
      {414, L"Request URI too long"},
      {415, L"Unsupported media type"},
      {500, L"Internal server error"},
      {501, L"Required not supported"},
      {502, L"Error response received from gateway"},
      {503, L"Temporarily overloaded"},
      {504, L"Timed out waiting for gateway"},
      {505, L"HTTP version not supported"},
      {418, L"Unknown HTTP error (418)"},
      {306, L"Unknown HTTP error (306)"},
  };
  for (const auto& c : cases) {
    // The format and its argument end up in the description, not in the message compared below.
    CStatusException e(c.status, L"GET %d", c.status);
    EXPECT_EQ(e.GetMessage(), std::wstring(L"HTTP Connection: ") + c.text + L".") << c.status;
    EXPECT_EQ(e.GetName(), L"HTTP Protocol Exception");
  }
}

TEST_F(ExceptionsTest, TextsComeThroughTheTranslationEngine) {
  CTransEngine* e = CTransEngine::GetInstance();
  e->hLanguageLibrary = plat::ui::LoadLibrary(L"viewer_foundation_test_lang.dll");
  ASSERT_NE(e->hLanguageLibrary, nullptr);
  e->primaryLanguage = 7;
  e->subLanguage = 1;
  // Texts fetched before the library was set may still be cached, and they would hide the
  // translated ones.
  CTransEngine::ClearStringCache();
  EXPECT_EQ(CServerException(12, L"x").GetMessage(), L"Serverfehler: Sitzung nicht gefunden\n");
  // The whole sentence comes from the library, closing punctuation included: the full stop has
  // become an exclamation mark.
  EXPECT_EQ(CStatusException(418, L"x").GetMessage(),
            L"HTTP-Verbindung: Unbekannter HTTP-Fehler (418)!");
}

TEST_F(ExceptionsTest, RuntimeMessages) {
  // Code 0 has a text of its own without a number. Other codes are printed in brackets, as signed
  // decimals: 0x12345 appears as 74565.
  EXPECT_EQ(CRuntimeException(0, L"x").GetMessage(), L"Runtime error.\n");
  EXPECT_EQ(CRuntimeException(0x12345, L"x").GetMessage(), L"Custom error[74565].\n");
  EXPECT_EQ(CRuntimeException(2, L"x").GetMessage(),
            L"The system cannot find the file specified.[2].\n");
  // An HRESULT that wraps a Win32 code gets that code's system text; the low word 0x57 is error
  // 87, an invalid parameter.
  EXPECT_EQ(CRuntimeException(static_cast<int>(0x80070057u), L"x").GetMessage(),
            L"The parameter is incorrect.[-2147024809].\n");
  EXPECT_EQ(CRuntimeException(0, L"x").GetName(), L"Runtime Exception");
  EXPECT_EQ(CBaseException().GetName(), L"Base Exception");
  EXPECT_EQ(CReportError().GetName(), L"Base Exception");
}

TEST_F(ExceptionsTest, ContextLinesGoInFront) {
  CRuntimeException e(5, L"open %s", L"file.ini");
  e.AddContext(L"A(%d)", 1);
  e.AddContext(L"B");
  // Each added context goes in front of the text so far, followed by a line feed and two blanks.
  // Older lines are not indented further, so the outermost call comes first and the rest line up
  // below it.
  EXPECT_EQ(e.GetDescription(), L"B\n  A(1)\n  open file.ini");
  e.AppendDetail(L"d%d", 1);
  e.AppendDetail(L"d2");
  // Details grow at the end, in the order of the calls, each closed by a line feed.
  EXPECT_EQ(e.GetDetail(), L"d1\nd2\n");
  CBaseException b(3);
  b.AppendMessage(L"m");
  EXPECT_EQ(b.GetMessage(), L"m\n");
  EXPECT_EQ(b.GetCode(), 3);
}

TEST_F(ExceptionsTest, FormattedTextsAreCutAtTheBufferEnd) {
  const std::wstring longArg(5000, L'x');
  // A buffer of 4096 characters leaves 4095 after the terminator.
  EXPECT_EQ(CRuntimeException(0, L"%s", longArg.c_str()).GetDescription().size(), 4095u);
  // The format has 3002 characters, and the buffer for a context line is twice that, 6004, so 6003
  // characters survive.
  const std::wstring longFormat = std::wstring(3000, L'y') + L"%s";  // a buffer of 6004
  CRuntimeException e(0, L"%s", L"");
  e.AddContext(longFormat.c_str(), longArg.c_str());
  EXPECT_EQ(e.GetDescription().size(), 6003u + 3u);  // the cut text, "\n  ", the empty text
}

TEST_F(ExceptionsTest, ProcessErrorStateFirstMessageWinsErrorCodeLastWins) {
  CStatusException first(404, L"a");
  // The call matters although its result is dropped: fetching the message is what records the
  // error for the process.
  first.GetMessage();
  CServerException second(8, L"b");
  second.GetMessage();
  // The second exception changed nothing, as a code was already recorded. Error below does
  // overwrite the code, except with 0.
  EXPECT_EQ(ProcessErrorCode(), 404);
  EXPECT_EQ(ProcessErrorMessage(), L"HTTP Connection: Object not found.");
  CReportError r;
  r.Error(77);
  EXPECT_EQ(ProcessErrorCode(), 77);
  CReportError zero;
  zero.Error(0);
  EXPECT_EQ(ProcessErrorCode(), 77);
  CRuntimeException none(0, L"x");  // code 0 never becomes the process error
  none.GetMessage();
  EXPECT_EQ(ProcessErrorMessage(), L"HTTP Connection: Object not found.");
}

// SetError copies code, message, detail and description, so the report no longer needs the
// exception. It also counts lost sessions for the whole process, across reports.
TEST_F(ExceptionsTest, SetErrorCopiesAndCountsSessionFailures) {
  CServerException e(12, L"getstudy");
  e.AddContext(L"CLoader::Load() failed.");
  CReportError report;
  EXPECT_FALSE(report.HasError());
  report.SetError(e);
  EXPECT_TRUE(report.HasError());
  EXPECT_EQ(report.GetCode(), 12);
  EXPECT_EQ(report.GetMessage(), L"Server error: Session not found\n");
  EXPECT_EQ(report.GetDetail(), L"Please login again\n");
  EXPECT_EQ(report.GetDescription(), L"CLoader::Load() failed.\n  getstudy");
  EXPECT_EQ(SessionFailureCount(), 1);

  CServerException expired(13, L"x");
  CServerException other(11, L"x");
  CStatusException status(12, L"x");
  CReportError r2;
  r2.SetError(expired);
  r2.SetError(other);
  r2.SetError(status);
  // Code 13 raises the count to 2. Code 11 is no session failure, and the 12 of a CStatusException
  // is an HTTP status, so the type matters as well as the number.
  EXPECT_EQ(SessionFailureCount(), 2);
}

TEST_F(ExceptionsTest, ErrorRecordsAnInternalError) {
  plat::test::DebugCapture capture;
  CReportError report;
  report.Error(0);
  // Code 0 still marks the report as holding an error, although it leaves the process error code
  // alone.
  EXPECT_TRUE(report.HasError());
  EXPECT_EQ(report.GetMessage(), L"Internal error");
  EXPECT_NE(capture.Text().find(L"CReportError::Error()\n"), std::wstring::npos);
}

// The result is true for a retry answered with yes and false otherwise. Fatal errors and a refused
// retry also post a quit message.
TEST_F(ExceptionsTest, ReportBoxesTheirStylesTitlesAndResults) {
  const struct {
    const char* name;
    int kind;
    int answer;
    unsigned int style;
    const wchar_t* title;
    const wchar_t* suffix;
    bool result;
    bool quits;
  } cases[] = {
      {"warning", REPORT_WARNING, mb::IDOK,
       mb::MB_OK | mb::MB_ICONEXCLAMATION | mb::MB_TASKMODAL | mb::MB_TOPMOST, L"Warning", L"\n",
       false, false},
      {"fatal", REPORT_FATAL, mb::IDOK, mb::MB_OK | mb::MB_ICONSTOP | mb::MB_TOPMOST, L"Error",
       L"\nPress OK to quit application.\n", false, true},
      {"retry yes", REPORT_RETRY, mb::IDYES, mb::MB_YESNO | mb::MB_ICONSTOP | mb::MB_TOPMOST,
       L"Retry",
       L"\nWould you like to retry operation?\nPress <Yes> to retry operation or <No> to exit "
       L"application.\n",
       true, false},
      {"retry no", REPORT_RETRY, mb::IDNO, mb::MB_YESNO | mb::MB_ICONSTOP | mb::MB_TOPMOST,
       L"Retry",
       L"\nWould you like to retry operation?\nPress <Yes> to retry operation or <No> to exit "
       L"application.\n",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Supplies the answer for the box and records what was asked. It outlives the thread below,
    // because get() waits for the thread to end.
    plat::ui::PromptScript script({c.answer});
    // On a thread of its own, whose queue shows the quit message.
    auto outcome = std::async(std::launch::async, [&] {
                     CStatusException e(404, L"GET");
                     e.AppendDetail(L"detail");
                     CReportError report;
                     report.SetError(e);
                     bool result = false;
                     if (c.kind == REPORT_WARNING)
                       result = report.ShowWarning(L"Loading %s", L"study");
                     if (c.kind == REPORT_FATAL)
                       result = report.ShowFatalError(L"Loading %s", L"study");
                     if (c.kind == REPORT_RETRY) result = report.AskRetry(L"Loading %s", L"study");
                     int code = 0;
                     // Has to run on the thread that showed the box, since a quit message goes to
                     // the queue of the thread that posts it.
                     const bool quit = TakeQuit(&code);
                     return std::make_tuple(result, quit, code);
                   }).get();
    EXPECT_EQ(std::get<0>(outcome), c.result);
    EXPECT_EQ(std::get<1>(outcome), c.quits);
    if (c.quits) {
      // The code survives the trip through the unsigned message parameter because TakeQuit casts
      // it back through a signed type.
      EXPECT_EQ(std::get<2>(outcome), -1);
    }
    const auto asked = script.Asked();
    // The checks below index the first entry, so the test must stop if no box was shown.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].owner, nullptr);
    EXPECT_EQ(asked[0].style, c.style);
    EXPECT_EQ(asked[0].caption, c.title);
    // The caller's text comes first, then a blank line, then message and detail with nothing
    // between them. The HTTP message ends without a line feed, which is why "detail" follows its
    // full stop directly.
    EXPECT_EQ(
        asked[0].text,
        std::wstring(L"Loading study\n\nHTTP Connection: Object not found.detail\n") + c.suffix);
  }
}

TEST_F(ExceptionsTest, OnlyTheFirstWarningAfterASessionFailureIsShown) {
  plat::ui::PromptScript script;
  CServerException e(12, L"x");
  CReportError report;
  report.SetError(e);
  EXPECT_FALSE(report.ShowWarning(L"first"));  // shown; warnings answer false
  // Returns false like the first call, so the result does not tell whether a box appeared; the
  // script's count does.
  EXPECT_FALSE(report.ShowWarning(L"second"));
  CReportError another;
  another.SetError(e);
  // A different report is silenced too, so the memory of the first warning does not belong to one
  // report.
  EXPECT_FALSE(another.ShowWarning(L"third"));
  EXPECT_EQ(script.Asked().size(), 1u);
  // Fatal errors are still shown.
  EXPECT_FALSE(report.ShowFatalError(L"fatal"));
  EXPECT_EQ(script.Asked().size(), 2u);
  int code;
  // The fatal error posted a quit message to this thread. It is taken off the queue here, because
  // the next test expects none.
  TakeQuit(&code);
}

TEST_F(ExceptionsTest, NoBoxWithoutAnErrorInSilentModeOrWhileClosing) {
  // The answers are all yes, so a box shown by mistake would return true and fail the checks.
  plat::ui::PromptScript script({mb::IDYES, mb::IDYES, mb::IDYES});
  CReportError nothing;
  EXPECT_FALSE(nothing.AskRetry(L"x"));
  CReportError report;
  report.Error(0);
  SilentMode = true;
  EXPECT_FALSE(report.AskRetry(L"x"));
  SilentMode = false;
  MainFrameClosing = true;
  EXPECT_FALSE(report.AskRetry(L"x"));
  MainFrameClosing = false;
  EXPECT_TRUE(script.Asked().empty());
  int code;
  // A suppressed retry question returns false but must not end the application, unlike a real
  // answer of no.
  EXPECT_FALSE(TakeQuit(&code));
  // With both flags cleared, the same report asks as usual, so the suppressed calls did not use it
  // up.
  EXPECT_TRUE(report.AskRetry(L"x"));
  EXPECT_EQ(script.Asked().size(), 1u);
}

TEST_F(ExceptionsTest, ReportLogsItselfOnlyWhenItHoldsAnError) {
  plat::test::DebugCapture capture;
  { CReportError nothing; }
  EXPECT_TRUE(capture.Text().empty());
  {
    CRuntimeException e(0, L"open %s", L"a.ini");
    e.AddContext(L"CLoader::Open() failed.");
    // Logging happens when the report is destroyed, so the closing brace has to come before the
    // captured text is checked.
    CReportError report;
    report.SetError(e);
  }
  // Message, colon and description run together as they are, and the closing dashes follow the
  // last line without a line feed.
  EXPECT_NE(capture.Text().find(
                L"----------\nRuntime error.\n: CLoader::Open() failed.\n  open a.ini---------\n"),
            std::wstring::npos);
}

TEST_F(ExceptionsTest, SystemErrorTexts) {
  EXPECT_EQ(TslSysError(2), L"The system cannot find the file specified.");
  // The system code is taken from the low word of an HRESULT, here 5.
  EXPECT_EQ(TslSysError(0x80070005u), L"Access is denied.");
  // Codes without a system text are printed in hexadecimal, padded to 16 digits.
  EXPECT_EQ(TslSysError(0x12345), L"UNKNOWN ERROR: 0000000000012345");
}

}  // namespace
