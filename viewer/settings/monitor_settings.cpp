/*
 * Reads and writes the monitor lists held in Monitor.ini, and fetches the default permissions and
 * the default done button of CApplication through resource loaders. A load picks one file, appends
 * the values of the system and user sections to the lists of a CMonitorSetting and then
 * write-protects the file; a save lifts that protection, replaces one section and protects the
 * file again. The done button is loaded on a worker thread: m_bLoadStarted keeps it from being
 * started twice, and callers wait for m_doneButtonReady, which the thread sets whether or not the
 * load worked.
 */
#include "viewer/settings/monitor_settings.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/settings/app_settings.h"

namespace Config {

namespace {

const wchar_t kMonitorIni[] = L"Monitor.ini";
const wchar_t kSystemSectionPrefix[] = L"USER=system-global@SETTING=";
const wchar_t kNone[] = L"NONE";
const wchar_t kMonitorKey[] = L"MONITOR";

// Paths in this code are built with backslashes, so they pass through plat::NativePath before
// std::filesystem uses them.
std::filesystem::path Native(const std::wstring& path) {
  return std::filesystem::path(plat::NativePath(path));
}

// The file's read-only attribute is the absence of write permission; there is no hidden
// attribute on this platform.
bool IsReadOnly(const std::wstring& path) {
  std::error_code error;
  const auto status = std::filesystem::status(Native(path), error);
  // A file whose status cannot be read counts as writable, so LoadSetting still tries to protect
  // it.
  if (error) return false;
  return (status.permissions() & std::filesystem::perms::owner_write) ==
         std::filesystem::perms::none;
}

// Takes write permission from owner, group and others, so mode 0664 becomes 0444. A failure ends
// in the local error code and is not reported.
void SetReadOnlyHidden(const std::wstring& path) {
  std::error_code error;
  std::filesystem::permissions(Native(path),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove, error);
}

// Gives write permission back to the owner alone, the one bit IsReadOnly tests: 0444 becomes 0644.
void ClearAttributes(const std::wstring& path) {
  std::error_code error;
  std::filesystem::permissions(Native(path), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add, error);
}

// The position of a "MONITOR n" key, 0 for any other key.
unsigned long MonitorPosition(const std::wstring& key) {
  // The array size counts the terminating null, so the prefix is 8 - 1 = 7 characters and the
  // shortest key with a position has 9, as in "MONITOR 1".
  const std::size_t prefix = sizeof(kMonitorKey) / sizeof(wchar_t) - 1;
  if (key.size() <= prefix + 1 || key.compare(0, prefix, kMonitorKey) != 0 || key[prefix] != L' ')
    return 0;
  unsigned long position = 0;
  for (std::size_t i = prefix + 1; i < key.size(); ++i) {
    if (!std::iswdigit(key[i])) return 0;
    position = position * 10 + static_cast<unsigned long>(key[i] - L'0');
    // Ends the loop long before the number could overflow. Such a key, like "MONITOR 0", is then
    // sorted among the keys without a position.
    if (position > 1000000) return 0;
  }
  return position;
}

// The section's values except "NONE": the MONITOR n keys by their position (the section keeps
// its keys in text order, where "MONITOR 10" comes before "MONITOR 2"), then any other key.
void AppendValues(CBasicControlSection& section, std::vector<std::wstring>& list) {
  std::vector<ControlNode> nodes;
  section.GetNodes(nodes);
  std::stable_sort(nodes.begin(), nodes.end(), [](const ControlNode& a, const ControlNode& b) {
    const unsigned long pa = MonitorPosition(a.GetKey());
    const unsigned long pb = MonitorPosition(b.GetKey());
    // Numbered keys go first. Two keys without a number compare as equal, and the stable sort
    // leaves them in section order.
    if (pa == 0 || pb == 0) return pa != 0 && pb == 0;
    return pa < pb;
  });
  for (const ControlNode& node : nodes)
    if (node.GetValue() != kNone) list.push_back(node.GetValue());
}

}  // namespace

std::wstring ProgramFilesMonitorIniPath() {
  // The subfolder is appended without a separator, so GetProgramFilesFolder() has to end in one.
  const std::wstring folder = GetProgramFilesFolder() + L"Plurant.3\\ZOR";
  return plat::Format(L"%s\\%s", folder.c_str(), kMonitorIni);
}

std::wstring UserMonitorIniPath() {
  return GetSettingsFolder() + kMonitorIni;
}

CMonitorSetting& GetMonitorSetting() {
  // Every caller shares this object, so values from successive loads gather in the same lists.
  static CMonitorSetting setting;
  return setting;
}

bool CMonitorSetting::LoadSetting(const std::wstring& settingName) {
  // Declared outside the try block so that the handler can still report lists that were filled
  // before the exception.
  bool filled = false;
  try {
    std::wstring path = ProgramFilesMonitorIniPath();
    // The per-user file is tried only when the first one does not exist. A first file that exists
    // but cannot be loaded ends the load with false.
    if (!plat::PathExists(path)) {
      path = UserMonitorIniPath();
      if (!plat::PathExists(path)) return false;
    }
    CIniFile file(path);
    if (!file.LoadControlFile(path, false, true)) return false;

    std::wstring login;
    if (IResourceServices* services = GetResourceServices())
      login = services->GetLoadCtrl().loginUser;
    const std::wstring systemName = kSystemSectionPrefix + settingName;
    const std::wstring userName = L"USER=" + login + L"@SETTING=" + settingName;

    CBasicControlSection* system = file.FindSection(systemName);
    CBasicControlSection* user = file.FindSection(userName);
    // Without a user section the user list is replaced by a copy of the system list. A user
    // section that holds only "NONE" still counts as present: it adds nothing, and the system
    // values are not copied.
    if (system) {
      AppendValues(*system, m_systemMonitors);
      if (user)
        AppendValues(*user, m_userMonitors);
      else
        m_userMonitors = m_systemMonitors;
      filled = true;
    } else if (user) {
      AppendValues(*user, m_userMonitors);
      filled = true;
    }
    if (!IsReadOnly(path)) SetReadOnlyHidden(path);
    return filled;
  } catch (...) {
    DebugTrace(L"Exception in LoadSetting: %lu\n",
               static_cast<unsigned long>(plat::GetLastError()));
    return filled;
  }
}

bool CMonitorSetting::SaveSetting(const std::vector<std::wstring>& values,
                                  const std::wstring& sectionName) {
  // The target is the program-files file even if LoadSetting read the per-user one; once it
  // exists, later loads prefer it. sectionName is used as given, so it must be the full
  // "USER=...@SETTING=..." name for LoadSetting to find it.
  const std::wstring path = ProgramFilesMonitorIniPath();
  CIniFile file(path);
  // Loading first keeps the other sections in the rewritten file, and write permission has to be
  // back before Save.
  if (file.LoadControlFile(path, false, true)) ClearAttributes(path);
  // Without the removal a shorter list would leave old keys behind: saving two values over three
  // would keep "MONITOR 3".
  file.RemoveSection(sectionName);
  if (values.empty()) {
    // The placeholder keeps the section in existence, so a later load returns true with an empty
    // list instead of falling back to other values.
    file.SetString(kMonitorKey, kNone, sectionName.c_str());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::wstring key = plat::Format(L"%s %d", kMonitorKey, static_cast<int>(i + 1));
      file.SetString(key.c_str(), values[i].c_str(), sectionName.c_str());
    }
  }
  if (!file.Save(path, true)) return false;
  SetReadOnlyHidden(path);
  return true;
}

// ---- default permissions and done buttons of CApplication

SPermission& CApplication::GetDefaultPermissions() {
  // Once loaded, the record is reused; after a failed load the next call tries again. The caller
  // gets a reference either way and can test IsLoaded().
  if (m_defaultPermissions.IsLoaded()) return m_defaultPermissions;
  IResourceServices* services = GetResourceServices();
  if (!services) return m_defaultPermissions;
  const std::wstring request = services->FormatResourceRequestForType(
      L"default.permissions", RESOURCE_TYPE_PERMISSIONS, true, PROFILE_PRIVATE);
  std::unique_ptr<IResourceLoader> loader =
      services->CreateControlFileLoader(RESOURCE_TYPE_PERMISSIONS, request, true);
  if (loader && loader->Load(request, 0)) {
    const SLoadCtrl* ctrl = loader->GetLoadCtrl();
    CResourceLoaderFile file(
        *loader, ctrl ? ctrl->transportKind : services->GetLoadCtrl().transportKind, request);
    m_defaultPermissions.Load(&file);
  }
  return m_defaultPermissions;
}

CDefaultDoneButton& CApplication::GetDefaultDoneButton() {
  if (m_userDoneButton.IsLoaded() && !m_bUseDefaultDoneButton) return m_userDoneButton;
  load_default_button();
  return m_defaultDoneButton;
}

// Blocks until the worker has finished. The mutex stays held during the wait and
// StartLoadDefaultDoneButton takes it again on the same thread, so it must allow re-entry, and the
// worker must not take it or both would hang.
bool CApplication::load_default_button() {
  if (m_defaultDoneButton.IsLoaded()) return true;
  CLock lock(&m_doneButtonMutex, INFINITE);
  const std::uint32_t start = plat::TickCount();
  StartLoadDefaultDoneButton();
  m_doneButtonReady.Wait(INFINITE);
  DebugTrace(L"load_default_button() took %d ms\n", static_cast<int>(plat::TickCount() - start));
  return m_defaultDoneButton.IsLoaded();
}

void CApplication::StartLoadDefaultDoneButton() {
  CLock lock(&m_doneButtonMutex, INFINITE);
  if (m_defaultDoneButton.IsLoaded() || m_bLoadStarted) return;
  // Set before the thread starts and not cleared here, so a later call does not start a second
  // one.
  m_bLoadStarted = true;
  if (!BeginNamedThread("Config::CApplication::LoadDefaultDoneButtonThread",
                        &CApplication::LoadDefaultDoneButtonThread, this)) {
    // Without a thread nobody would ever signal the waiters.
    m_doneButtonReady.Set();
  }
}

int CApplication::LoadDefaultDoneButtonThread(void* argument) {
  CApplication* app = static_cast<CApplication*>(argument);
  if (!app->m_defaultDoneButton.IsLoaded()) {
    try {
      const wchar_t* name = L"default.def_done_but";
      IResourceServices* services = GetResourceServices();
      std::unique_ptr<IResourceLoader> loader;
      std::wstring request;
      if (services) {
        request = services->FormatResourceRequestForType(name, RESOURCE_TYPE_DONE_BUTTON, true,
                                                         PROFILE_NONE);
        loader = services->CreateControlFileLoader(RESOURCE_TYPE_DONE_BUTTON, request, true);
      }
      IResourceLoader* found = nullptr;
      // A non-null loader implies non-null services, since it is created only in the branch above.
      // A cached control file is preferred to a fresh load.
      if (loader && loader->IsCached() && loader->GetLoadCtrl()) {
        SResourceCacheKey key;
        key.resourceName = name;
        key.loadCtrl = *loader->GetLoadCtrl();
        found = services->FindCachedControlFile(key, true);
      }
      if (found)
        app->m_defaultDoneButton.ReadFromLoader(*found);
      else if (loader && loader->Load(request, 0))
        app->m_defaultDoneButton.ReadFromLoader(*loader);
      else
        DebugTrace(L"Failed to load default done button\n");
    } catch (...) {
    }
  }
  app->m_doneButtonReady.Set();
  return 0;
}

void CApplication::SetUseDefaultDoneButton(bool useDefault) {
  CLock lock(&m_useDefaultLock, 60000);
  // If the lock is not obtained in time the flag keeps its old value and the caller is not told;
  // SetUserDoneButton behaves the same way.
  if (!lock.IsTimeOut()) m_bUseDefaultDoneButton = useDefault;
}

void CApplication::SetUserDoneButton(const std::wstring& flags) {
  CLock lock(&m_userDoneButtonLock, 60000);
  if (!lock.IsTimeOut()) m_userDoneButton.SetFromText(flags);
}

bool CApplication::SaveDefaultDoneButton() {
  IResourceServices* services = GetResourceServices();
  if (!services) return false;
  const std::wstring request = services->FormatResourceRequestForType(
      L"default.def_done_but", RESOURCE_TYPE_DONE_BUTTON, true, PROFILE_PRIVATE);
  std::unique_ptr<IResourceLoader> loader =
      services->CreateControlFileLoader(RESOURCE_TYPE_DONE_BUTTON, request, true);
  if (!loader) return false;
  // Writes what the default button holds at this moment, without loading it first; the user's own
  // button is not involved.
  m_defaultDoneButton.WriteToLoader(*loader);
  return loader->Save(request, 0);
}

}  // namespace Config
