// The viewer's command line from outside text: a parameters file read line by line (its
// options applied to the settings, nested files followed up to the depth limit), and the same
// text split as a Windows command line and parsed as program arguments.
//
// Input: the parameters file's bytes (ANSI text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/app/cmdline_parser.h"

namespace {

// Nothing acts on the process: no language, processor limit, threads or message boxes.
struct QuietServices : CCommandLineServices {
  void ShowUsage(const std::wstring&) override {}
  void ApplyLanguage(unsigned int) override {}
  void LimitProcessors(int) override {}
  void SetInvisible() override {}
  bool IsPerformanceLogging() override { return true; }
  void WritePerformanceLine(const std::wstring&, const std::wstring&) override {}
  void LogStudyClickTime(const std::wstring&) override {}
  bool HasPriorStudiesManager() override { return true; }
  void AddPriorServer(const SLoadCtrlRecord&) override {}
  void StartCacheFactoryThread() override {}
  void SetDesktopColorScheme(bool) override {}
  void DebuggerOutput(const std::wstring&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::wstring path = zorfuzz::WriteScratch("parameters.txt", data, size);
  {
    SCommandLineSettings settings;
    QuietServices services;
    CZorCmdLineParser parser(settings, services);
    parser.ReadParametersFile(path);
  }
  const std::wstring text =
      plat::AnsiToWide(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<std::wstring> args = SplitArgumentLine(text);
  SCommandLineSettings settings;
  QuietServices services;
  CZorCmdLineParser parser(settings, services);
  parser.ParseArguments(args);
  return 0;
}
