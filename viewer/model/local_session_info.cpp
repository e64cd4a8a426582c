/*
 * Keeps a few login-session facts in a text file through a configuration loader. The constructor
 * loads the file and compares its session id; on a mismatch it writes fresh defaults. Getters read
 * the loaded section directly, while setters change it and save at once, so a later process finds
 * the new value. The section may be missing, and setters then create it.
 */
#include "viewer/model/local_session_info.h"

#include <filesystem>

#include "platform/base/debug.h"
#include "platform/base/folders.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/config_file_loader.h"

namespace {
constexpr const wchar_t* kSection = L"Halvorn";
}  // namespace

// The runtime folder is the user's own (0700): a shared temporary folder would let another
// user plant the file.
CLocalSessionInfo::CLocalSessionInfo(const std::wstring& sessionId)
    : m_loader(std::make_unique<CConfigFileLoader>(SServerZavazuInfo())), m_sessionId(sessionId) {
  m_path = plat::Utf8ToWide((plat::RuntimeDir() / "SessionInfo.txt").string());
  plat::DebugOutput(L"Loading local session info\n");
  m_loader->Load(m_path, false, 1);
  CControlSection* section = m_loader->GetSection(kSection);
  // A matching id keeps the stored answers and skips the defaults below. A missing entry is
  // compared as empty text.
  if (section && plat::EqualNoCase(section->GetData(L"Session Id").value_or(L""), sessionId))
    return;
  if (!section) section = static_cast<CControlSection*>(m_loader->AddSection(kSection));
  if (!section) return;
  section->AddEntry(L"Skip hardware check", std::wstring(L"No"));
  section->AddEntry(L"AutoFetch mode", std::wstring());
  section->AddEntry(L"Session Id", sessionId);
  section->AddEntry(L"Preferences Updated", std::wstring(L"No"));
  Save();
}

// Destruction writes the file once more, even if nothing was changed.
CLocalSessionInfo::~CLocalSessionInfo() {
  if (!m_path.empty()) Save();
}

void CLocalSessionInfo::Save() {
  plat::DebugOutput(L"Saving local session info\n");
  if (m_path.empty()) return;
  m_loader->Save(m_path, 1);
  std::error_code ignored;
  // The permissions are replaced, not added to, leaving read and write for the owner alone. This
  // follows the save because the file has to exist; a failure is ignored.
  std::filesystem::permissions(
      plat::WideToUtf8(m_path),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ignored);
}

// Without a section the preferences count as not updated.
bool CLocalSessionInfo::ArePrefsUpdated() {
  CControlSection* section = m_loader->GetSection(kSection);
  return section && section->GetBoolData(L"Preferences Updated", false);
}

void CLocalSessionInfo::SetHalvornPrefsUpdated(bool updated) {
  DebugTrace(L"CLocalSessionInfo::SetHalvornPrefsUpdated(%s)\n", updated ? L"true" : L"false");
  CControlSection* section = m_loader->GetSection(kSection);
  if (!section) section = static_cast<CControlSection*>(m_loader->AddSection(kSection));
  if (!section) return;
  section->AddEntry(L"Preferences Updated", std::wstring(updated ? L"1" : L"0"));
  Save();
}

std::wstring CLocalSessionInfo::GetAutoFetchMode() {
  CControlSection* section = m_loader->GetSection(kSection);
  // A missing section and a missing entry both read as empty text.
  return section ? section->GetData(L"AutoFetch mode").value_or(L"") : L"";
}

void CLocalSessionInfo::SetAutoFetchMode(const std::wstring& mode) {
  CControlSection* section = m_loader->GetSection(kSection);
  if (!section) section = static_cast<CControlSection*>(m_loader->AddSection(kSection));
  if (!section) return;
  section->AddEntry(L"AutoFetch mode", mode);
  Save();
}

// Only a stored "No" makes the check due; a missing section or entry does not.
bool CLocalSessionInfo::IsHardwareCheckDue() {
  CControlSection* section = m_loader->GetSection(kSection);
  return section &&
         plat::EqualNoCase(section->GetData(L"Skip hardware check").value_or(L""), L"No");
}

void CLocalSessionInfo::SetSkipHardwareCheck(bool skip) {
  CControlSection* section = m_loader->GetSection(kSection);
  if (!section) section = static_cast<CControlSection*>(m_loader->AddSection(kSection));
  if (!section) return;
  // The entry speaks of skipping, so true is stored as "Yes" and turns IsHardwareCheckDue off.
  section->AddEntry(L"Skip hardware check", std::wstring(skip ? L"Yes" : L"No"));
  Save();
}
