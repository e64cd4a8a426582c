// The server requests of reading: the reading-control request ("process_command" with
// CheckOut, KeepCheckOut, CheckIn) and the study-status request ("modifystudy"), in the load
// control's session and never over a weaker transport than the session's.
#pragma once

#include <string>

// Sends the reading-control request and reports its result to the main frame (0x71F success,
// 0x71E failure; a "CheckOut" reply also as 0x72D). Answers success.
bool DoReadingControl(const std::wstring& action, const std::wstring& list);
// Nothing for an empty list or transport kind 6; synchronously answers DoReadingControl's
// success, else starts the worker "ReadingControlThread" and answers whether it started.
bool StartReadingControlThread(const std::wstring& action, const std::wstring& list,
                               bool synchronous);
// Waits for the reading-control workers that are still running.
void JoinReadingControlThreads();

// "modifystudy" with action and id; a failure is reported in a box captioned 4309. Answers
// true when no error was recorded.
bool ModifyStudy(const std::wstring& studyName, const std::wstring& modification);
