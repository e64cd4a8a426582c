/*
 * Keeps the process-wide key executor and routes key messages to it. An atomic pointer publishes
 * the one configuration object; until Create runs, and after Destroy, DispatchKeyToExecutor
 * returns false and no key reaches the executor. A shortcut resource loaded by name ends in
 * ApplyShortcutFile, which hands its key section to that executor.
 */
#include "viewer/commands/ui_config.h"

#include <atomic>

#include "viewer/foundation/control_file.h"
#include "viewer/settings/settings_resources.h"

namespace {

std::atomic<CUIConfig*> g_config{nullptr};
constexpr const wchar_t* kKeySection = L"Key Assignment";

}  // namespace

CUIConfig::CUIConfig() : m_executor(std::make_unique<CKeyExecutor>()) {}
CUIConfig::~CUIConfig() = default;

CUIConfig& CUIConfig::Create() {
  static CUIConfig* const made = new CUIConfig;  // lives with the process
  CUIConfig* expected = nullptr;
  // Publishes only into an empty pointer, so a repeated Create changes nothing. After Destroy it
  // publishes the same object again, with the bindings it had.
  g_config.compare_exchange_strong(expected, made);
  return *g_config.load();
}

// Only unpublishes the object, so references already handed out stay valid.
void CUIConfig::Destroy() { g_config = nullptr; }

void CUIConfig::BuildDefaults() { m_executor->BuildDefaultAssignments(); }

bool CUIConfig::ApplyShortcutFile(CControlFileModel& file) {
  CBasicControlSection* section = file.FindSection(kKeySection);
  return section && m_executor->LoadFromSection(section);
}

bool CUIConfig::LoadShortcuts(const std::wstring& name) {
  Config::IResourceServices* services = Config::GetResourceServices();
  if (!services || name.empty()) return false;
  const std::wstring request =
      services->FormatResourceRequestForType(name, kShortcutResourceType, true, Config::PROFILE_ANY);
  if (request.empty()) return false;
  std::unique_ptr<Config::IResourceLoader> loader =
      services->CreateControlFileLoader(kShortcutResourceType, name, true);
  if (!loader) return false;
  if (loader->IsCached()) loader->SetProfileFallback(true);
  if (!loader->Load(request, 0)) return false;
  return ApplyShortcutFile(loader->GetModel());
}

CUIConfig* GetUIConfig() { return g_config.load(); }

bool DispatchKeyToExecutor(CZor2View* view, plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                           plat::ui::win::LPARAM data) {
  CUIConfig* config = GetUIConfig();
  return config && config->GetKeyExecutor().ExecuteKey(view, message, key, data, false);
}
