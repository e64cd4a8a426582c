// The process's side of the command-line handlers (message boxes, translation engine,
// performance log, visibility tracker) and the frame services the shell registers before the
// main frame is created.
#pragma once

#include "viewer/app/cmdline_parser.h"

class CProcessCommandLineServices : public CCommandLineServices {
 public:
  void ShowUsage(const std::wstring& text) override;
  void ApplyLanguage(unsigned int languageId) override;
  void LimitProcessors(int count) override;
  void SetInvisible() override;
  bool IsPerformanceLogging() override;
  void WritePerformanceLine(const std::wstring& text, const std::wstring& value) override;
  void LogStudyClickTime(const std::wstring& value) override;
  void StartCacheFactoryThread() override;
};

// Registers, where their owners have not, the button-set configuration, the frame's toolbar
// manager and the command pool the main frame needs to be created. Until the user-command
// modules are built the shell's own hold no buttons: the frame comes up without toolbars.
void EnsureApplicationFrameServices();

// Keeps the shell's English resources (the program pack) in the program.
void EnsureAppResources();
