// The viewer's command-line parser: the table of 106 options, parameters files and the
// Viewer.ini extras. Handlers only store values in the settings they are given (a few start
// something at once through CCommandLineServices); none fails the start-up.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "viewer/app/cmdline_settings.h"
#include "viewer/settings/app_settings.h"

class CZorCmdLineParser;

// What the handlers do beyond storing values. The defaults act on the process (translation
// engine, performance logger, message boxes ...); tests record instead.
class CCommandLineServices {
 public:
  virtual ~CCommandLineServices() = default;
  virtual void ShowUsage(const std::wstring& text);
  // Option "language": the id's low 16 bits.
  virtual void ApplyLanguage(unsigned int languageId);
  virtual void LimitProcessors(int count);
  virtual void SetInvisible();
  // True while the performance log runs.
  virtual bool IsPerformanceLogging();
  // One line of the performance log (category "Thread", level 3) with its value.
  virtual void WritePerformanceLine(const std::wstring& text, const std::wstring& value);
  virtual void LogStudyClickTime(const std::wstring& value);
  // Whether a prior-studies manager is there; AddPriorServer hands it one server's settings.
  virtual bool HasPriorStudiesManager();
  virtual void AddPriorServer(const SLoadCtrlRecord& server);
  virtual void StartCacheFactoryThread();
  virtual void SetDesktopColorScheme(bool tarnwick);
  virtual void DebuggerOutput(const std::wstring& text);
};

class CZorCmdLineParser : public Config::ICommandLineParser {
 public:
  using Handler = void (*)(CZorCmdLineParser& parser, const std::wstring& value);
  struct SCmdLineOption {
    const wchar_t* name;
    const wchar_t* help;
    Handler handler;
  };

  CZorCmdLineParser(SCommandLineSettings& settings, CCommandLineServices& services);

  // The framework's call for every argument (switch character already removed).
  void ParseParam(const wchar_t* param, bool isSwitch, bool isLast) override;
  // The worker: switchChar is '/' or '\\' from a parameters file, 0 otherwise.
  void ParseParam(const std::wstring& text, bool isSwitch, wchar_t switchChar);

  // Feeds program arguments as the framework does: '-' or '/' first makes a switch.
  void ParseArguments(const std::vector<std::wstring>& args);
  // After the command line: the Viewer.ini extras for the server, then the shell command.
  void FinishParsing(Config::CApplication* application);

  static const SCmdLineOption* FindOption(const std::wstring& text);
  static std::wstring GetOptionValue(const std::wstring& text);
  static const std::vector<SCmdLineOption>& Options();
  static std::wstring UsageText();

  void ReadParametersFile(const std::wstring& path);
  void ReplayApiPerformanceLog(const std::wstring& data);
  void LogApiPerformanceRecord(const std::wstring& code, const std::wstring& timestamp,
                               const std::wstring& duration, const std::wstring& callbackTime);

  SCommandLineSettings& Settings() { return m_settings; }
  CCommandLineServices& Services() { return m_services; }

  // Parameters files nest at most this deep.
  static constexpr int kMaxParametersFileDepth = 8;

 private:
  SCommandLineSettings& m_settings;
  CCommandLineServices& m_services;
  std::vector<std::filesystem::path> m_openFiles;  // the chain of parameters files being read
};

// The value tests of the handlers.
bool IsIntegerText(const std::wstring& text);
bool IsTrueText(const std::wstring& text);
int IntegerValue(const std::wstring& text);  // C run-time decimal conversion

// Splits a command-line text as the Windows command line is split: blanks and tabs outside
// double quotes; 2n backslashes before a quote give n and the quote toggles, 2n+1 give n and a
// literal quote.
std::vector<std::wstring> SplitArgumentLine(const std::wstring& text);
