/*
 * Supplies the process side of the command line and the minimal services the main frame needs to
 * be created. The command-line handlers pass on to message boxes, the translation engine, the
 * visibility tracker and the performance logger, which is fetched anew for each call. The shell's
 * button sets and command pool fill in where no other owner has registered, so the real owners
 * must register before EnsureApplicationFrameServices runs, and that must run before the main
 * frame is created.
 */
#include "viewer/app/app_services.h"

#include <map>
#include <memory>
#include <mutex>

#include "tessal/engine/perf_logger.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/core/app_visibility.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/multimonitor_toolbars.h"

// The shell's program pack (resources/en/viewer_app.rc), kept in every program that links
// the shell.
const unsigned char* ViewerAppResourcePack(std::size_t* size);

namespace {

// Holds the logger for one scope and gives it back with Release at the end, on early exits too. A
// null pointer means that performance logging is not available.
struct SLogger {
  tsl::IPerformanceLogger* logger = GetPerformanceLogger();
  ~SLogger() {
    if (logger) logger->Release();
  }
};

class CShellButtonSets : public IButtonSetConfig {
 public:
  std::vector<unsigned int> GetButtonSet(int) override { return {}; }
  void ExecuteViewerCommand(unsigned int) override {}
};

class CShellCommandPool : public IViewerCommandPool {
 public:
  // The pool takes ownership at once. The first command for an id stays; a later one is deleted
  // here, so the caller must not use its pointer afterwards.
  void RegisterViewerCommand(unsigned int id, IViewerCommand* command) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_commands.count(id)) m_commands[id].reset(command);
    else delete command;
  }
  IViewerCommand* FindRegisteredCommand(unsigned int id) override {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_commands.find(id);
    // The pool keeps ownership; the pointer is good as long as the pool.
    return found == m_commands.end() ? nullptr : found->second.get();
  }

 private:
  std::mutex m_lock;
  std::map<unsigned int, std::unique_ptr<IViewerCommand>> m_commands;
};

class CShellToolBarManager : public IFrameToolBarManager {
 public:
  void CreateToolBar(unsigned int, const std::wstring&, int, const std::vector<unsigned int>&,
                     DWORD, int) override {}
  void CreateToolBars(int) override {}
  CZorToolBar* CreateToolBarCopy(const std::wstring&, int) override { return nullptr; }
  CZorToolBar* FindToolBar(unsigned int) override { return nullptr; }
  std::vector<CZorToolBar*> GetToolBars() override { return {}; }
  void DestroyToolBars() override {}
  void SetButtonTable(const SToolBarButtonEntry*) override {}
};

IFrameToolBarManager* MakeShellToolBarManager(plat::ui::FrameWnd*) { return new CShellToolBarManager; }

}  // namespace

void CProcessCommandLineServices::ShowUsage(const std::wstring& text) {
  TransAfxMessageBox(text.c_str(), 0, 0, 1);
}

void CProcessCommandLineServices::ApplyLanguage(unsigned int languageId) {
  ApplyLanguageOption(languageId);
}

void CProcessCommandLineServices::LimitProcessors(int count) {
  // The platform layer offers no processor affinity yet.
  DebugTrace(L"processors=%d: the processor limit is not applied on this platform\n", count);
}

void CProcessCommandLineServices::SetInvisible() {
  if (CAppVisibility* visibility = CAppVisibility::GetInstance(true)) visibility->SetShowCmd(0);
}

bool CProcessCommandLineServices::IsPerformanceLogging() {
  SLogger holder;
  return holder.logger != nullptr;
}

void CProcessCommandLineServices::WritePerformanceLine(const std::wstring& text,
                                                       const std::wstring& value) {
  SLogger holder;
  if (holder.logger) holder.logger->LogText(L"Thread", 3, text.c_str(), value.c_str());
}

void CProcessCommandLineServices::LogStudyClickTime(const std::wstring& value) {
  SLogger holder;
  if (holder.logger) holder.logger->LogInitiateTime(L"MainThread", 3, value.c_str());
}

void CProcessCommandLineServices::StartCacheFactoryThread() { CCacheFactory::StartCvaThread(); }

void EnsureAppResources() {
  // Naming the pack function makes the linker keep its object file; the comma discards the result,
  // and the static runs the call once.
  static const bool linked = (ViewerAppResourcePack(nullptr), true);
  (void)linked;
}

void EnsureApplicationFrameServices() {
  EnsureAppResources();
  // Static storage, since just the addresses are registered and must stay valid after this call.
  static CShellButtonSets buttonSets;
  static CShellCommandPool commandPool;
  if (!GetButtonSetConfig()) SetButtonSetConfig(&buttonSets);
  if (!GetViewerCommandPool()) SetViewerCommandPool(&commandPool);
  // Unlike the two above, the factory is set without asking whether one is registered.
  SetFrameToolBarManagerFactory(&MakeShellToolBarManager);
}
