// Vardex, the study viewer. The command line may also come in the environment variable
// ZOR_VIEWER_COMMAND_LINE (read once, then removed), so that a login need not stand in the
// argument list other local users can read; a login given in the arguments is blanked there
// once it is read. Headless runs answer message boxes from the file ZOR_PROMPT_SCRIPT (one
// answer per line: a button number or OK, Cancel, Yes, No...) and record every box in
// ZOR_PROMPT_LOG. SIGTERM or SIGINT ends the viewer in order; a second one ends it at once.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/sync/message.h"
#include "platform/ui/presenter.h"
#include "platform/ui/prompt.h"
#include "platform/ui/win.h"
#include "viewer/app/cmdline_parser.h"
#include "viewer/app/zor_app.h"
#include "viewer/settings/app_settings.h"

namespace {

volatile std::sig_atomic_t g_signals = 0;

extern "C" void OnStopSignal(int) {
  if (g_signals > 0) std::_Exit(128 + SIGTERM);
  g_signals = g_signals + 1;
}

// Blanks the value of a login switch in the argument memory.
void BlankLogins(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg[0] != '/' && arg[0] != '-') continue;
    if (std::strlen(arg) < 7) continue;
    std::string name(arg + 1, 5);
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name != "login" || (arg[6] != '=' && arg[6] != '\0')) continue;
    for (char* p = arg + 6; *p; ++p) *p = ' ';
  }
}

int AnswerFromText(const std::string& text) {
  static const std::pair<const char*, int> kNames[] = {
      {"ok", 1}, {"cancel", 2}, {"abort", 3}, {"retry", 4}, {"ignore", 5}, {"yes", 6}, {"no", 7}};
  std::string lower;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [name, value] : kNames)
    if (lower == name) return value;
  return std::atoi(lower.c_str());
}

std::unique_ptr<plat::ui::PromptScript> PromptScriptFromEnvironment() {
  std::string scriptPath, logPath;
  const bool hasScript = plat::GetEnv("ZOR_PROMPT_SCRIPT", scriptPath);
  const bool hasLog = plat::GetEnv("ZOR_PROMPT_LOG", logPath);
  if (!hasScript && !hasLog) return nullptr;
  std::vector<int> answers;
  if (hasScript) {
    std::ifstream in(scriptPath);
    for (std::string line; std::getline(in, line);)
      if (const int answer = AnswerFromText(line)) answers.push_back(answer);
  }
  auto script = std::make_unique<plat::ui::PromptScript>();
  auto queue = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
  queue->second = answers;
  script->SetCallback([logPath, queue](const plat::ui::Prompt& prompt) {
    if (!logPath.empty())
      std::ofstream(logPath, std::ios::app)
          << plat::WideToUtf8(prompt.caption) << "|" << plat::WideToUtf8(prompt.text) << "\n";
    std::lock_guard<std::mutex> hold(queue->first);
    if (queue->second.empty()) return plat::ui::PromptDefault(prompt.style);
    const int answer = queue->second.front();
    queue->second.erase(queue->second.begin());
    return answer;
  });
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Vardex %s\n", plat::WideToUtf8(Config::GetProgramVersionText()).c_str());
      return 0;
    }
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(plat::Utf8ToWide(argv[i]));
  std::wstring environmentLine;
  if (plat::GetEnv(L"ZOR_VIEWER_COMMAND_LINE", environmentLine)) {
    plat::UnsetEnv(L"ZOR_VIEWER_COMMAND_LINE");
    for (const std::wstring& arg : SplitArgumentLine(environmentLine)) args.push_back(arg);
  }
  BlankLogins(argc, argv);

  std::unique_ptr<plat::ui::PromptScript> prompts = PromptScriptFromEnvironment();
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);

  int code = 0;
  {
    CZor2App app(std::move(args));
    std::atomic<bool> done{false};
    // The first stop signal closes the main window; before it exists, the exit event ends the
    // start-up where it waits.
    std::thread watcher([&] {
      bool handled = false;
      while (!done) {
        if (g_signals > 0 && !handled) {
          handled = true;
          app.GetAppExitEvent()->Set();
          if (plat::ui::Window* frame = app.m_pMainWnd) frame->PostMessage(plat::ui::win::WM_CLOSE);
          plat::PostThreadMessage(app.GetMainThreadId(), plat::WM_QUIT, 0, 0);
        }
        plat::Sleep(20);
      }
    });
    code = app.RunApp();
    done = true;
    watcher.join();
    if (app.ExitCode() != 0) code = app.ExitCode();
  }
  plat::ui::StopPresenter();
  return code;
}
