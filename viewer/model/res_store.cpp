#include "viewer/model/res_store.h"

#include <atomic>

#include "viewer/core/resource_scopes.h"

SServerZavazuInfo CResStore::s_load_ctrl;

namespace {
std::atomic<int> g_securityLevel{0};
}  // namespace

CSync& CResStore::LoadCtrlLock() {
  static CSync lock;
  return lock;
}

SServerZavazuInfo CResStore::GetLoadCtrl() {
  CLock hold(&LoadCtrlLock(), 60000);
  if (hold.IsTimeOut()) return SServerZavazuInfo(s_load_ctrl);
  return s_load_ctrl;
}

void CResStore::SetLoadCtrl(const SServerZavazuInfo& info) {
  CLock hold(&LoadCtrlLock(), 60000);
  if (hold.IsTimeOut()) return;
  s_load_ctrl = info;
}

Config::SLoadCtrl CResStore::GetSettingsLoadCtrl() {
  const SServerZavazuInfo info = GetLoadCtrl();
  Config::SLoadCtrl out;
  out.transportKind = info.transportKind;
  out.webServer = info.server;
  const std::size_t colon = info.login.find(L':');
  out.loginUser = colon == std::wstring::npos ? std::wstring() : info.login.substr(0, colon);
  return out;
}

std::wstring CResStore::FormatResourceRequest(const std::wstring& resourceType, bool save,
                                              const std::wstring& profile,
                                              const std::wstring& resourceName) {
  std::wstring text = L"ResourceType=" + resourceType + L"\n";
  text += save ? L"Action=SaveByName\n" : L"Action=LoadByName\n";
  if (!profile.empty()) text += L"ProfileType=" + profile + L"\n";
  text += L"ResourceName=" + resourceName + L"\n";
  text += save ? L"endHeaderMark\n" : L"\n";
  return text;
}

std::wstring CResStore::FormatResourceRequestForType(int resourceType, bool save, int profileKind,
                                                     const std::wstring& resourceName) {
  const bool named = profileKind == Config::PROFILE_SYSTEM ||
                     profileKind == Config::PROFILE_PRIVATE || profileKind == Config::PROFILE_GROUP;
  return FormatResourceRequest(Config::ResourceKindName(resourceType), save,
                               named ? std::to_wstring(profileKind) : std::wstring(), resourceName);
}

int GetWebSecurityLevel() {
  return g_securityLevel.load();
}
void SetWebSecurityLevel(int level) {
  g_securityLevel.store(level);
}

int SecureTransportKind(int kind, int securityLevel) {
  if (kind == TRANSPORT_HTTPS) return kind;
  return securityLevel == 1 || securityLevel == 2 ? TRANSPORT_HTTPS : kind;
}

int StudyPartTransportKind(int securityLevel, int locationKind) {
  if (securityLevel == 1 || securityLevel == 2) return TRANSPORT_HTTPS;
  switch (locationKind) {
    case TRANSPORT_HTTP: case TRANSPORT_HTTP_PIPE: case TRANSPORT_TESSAL: case TRANSPORT_TESSAL_IIS:
      return TRANSPORT_HTTP;
    default:
      return locationKind;
  }
}
