/*
 * Puts the resource store's control-file loaders behind the Config interfaces. CResourceServices
 * creates a loader or finds a cached copy and wraps it in CLoaderFace, which forwards loads and
 * saves to the loader it owns. A created face belongs to the caller, while a found one stays with
 * the services. InstallResourceServices registers the single static instance that serves these
 * calls.
 */
#include "viewer/model/resource_services.h"

#include <mutex>
#include <vector>

#include "viewer/core/resource_scopes.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/res_store.h"

namespace {

// A save sends the load form's request as a save request: "Action=SaveByName" and the
// header mark in place of the closing empty line.
std::wstring SaveRequest(std::wstring request) {
  // Only the first load action is rewritten; a request without one goes back unchanged.
  const std::wstring load = L"Action=LoadByName\n";
  const std::size_t at = request.find(load);
  if (at == std::wstring::npos) return request;
  request.replace(at, load.size(), L"Action=SaveByName\n");
  // Keeps the first of the two closing feeds: "a\n\n" becomes "a\nendHeaderMark\n".
  if (request.size() >= 2 && request.compare(request.size() - 2, 2, L"\n\n") == 0)
    request.replace(request.size() - 1, 1, L"endHeaderMark\n");
  return request;
}

class CLoaderFace : public Config::IResourceLoader {
 public:
  CLoaderFace(std::unique_ptr<CConfigFileLoader> loader, bool cached)
      : m_loader(std::move(loader)), m_cached(cached) {
    // Read through m_loader, since the move in the initializer list has already emptied the
    // parameter.
    const SServerZavazuInfo& info = m_loader->GetServerZavazuInfo();
    m_ctrl.transportKind = info.transportKind;
    m_ctrl.webServer = info.server;
    m_ctrl.loginUser = CResStore::GetSettingsLoadCtrl().loginUser;
  }
  bool Load(const std::wstring& request, DWORD) override {
    return m_loader->LoadControlFile(request, false, false);
  }
  bool Save(const std::wstring& request, DWORD) override {
    const bool server = m_loader->GetServerKind() != TRANSPORT_LOCAL_FILES;
    return m_loader->Save(server ? SaveRequest(request) : request, false);
  }
  CControlFileModel& GetModel() override { return *m_loader; }
  bool IsCached() const override { return m_cached; }
  // Null for an uncached face, so a caller has to test it.
  const Config::SLoadCtrl* GetLoadCtrl() const override { return m_cached ? &m_ctrl : nullptr; }
  void SetProfileFallback(bool on) override {
    if (auto* cached = dynamic_cast<CCachedControlFileLoader*>(m_loader.get()))
      cached->SetProfileFallback(on);
  }

 private:
  std::unique_ptr<CConfigFileLoader> m_loader;
  bool m_cached;
  Config::SLoadCtrl m_ctrl;
};

class CResourceServices : public Config::IResourceServices {
 public:
  std::wstring FormatResourceRequestForType(const std::wstring& resourceName, int resourceType,
                                            bool byName, int profileKind) override {
    return CResStore::FormatResourceRequestForType(resourceType, !byName, profileKind,
                                                   resourceName);
  }
  std::unique_ptr<Config::IResourceLoader> CreateControlFileLoader(int resourceType,
                                                                   const std::wstring& request,
                                                                   bool cached) override {
    // The leading :: reaches the free function; the plain name would find this member, which hides
    // it.
    return std::make_unique<CLoaderFace>(::CreateControlFileLoader(resourceType, request, cached),
                                         cached);
  }
  Config::IResourceLoader* FindCachedControlFile(const Config::SResourceCacheKey& key,
                                                 bool tryProfiles) override {
    CCachedControlFileLoader::SKey k;
    k.info = CResStore::GetLoadCtrl();
    k.info.resourceType = 0;
    k.resource.escapedName = key.resourceName;
    k.resource.scope = key.identity.profileKind == Config::PROFILE_ANY
                           ? Config::RESOURCE_SCOPE_UNKNOWN
                           : key.identity.profileKind;
    // The settings' key names no resource type: the name's suffix does.
    const std::size_t dot = key.resourceName.rfind(L'.');
    // "a.b.pal" is looked up by "pal", the part after the last dot; a name without a dot keeps
    // type 0.
    if (dot != std::wstring::npos)
      k.info.resourceType = Config::ResourceKindFromName(key.resourceName.c_str() + dot + 1);
    std::unique_ptr<CConfigFileLoader> copy =
        CCachedControlFileLoader::FindCachedCopy(k, tryProfiles);
    if (!copy) return nullptr;
    // Every copy handed out stays alive with the services: callers hold no ownership.
    std::lock_guard<std::mutex> hold(m_lock);
    // Growth of the vector moves the unique_ptrs but not the faces, so pointers handed out earlier
    // stay valid. Each successful find adds an entry, even for a key found before.
    m_found.push_back(std::make_unique<CLoaderFace>(std::move(copy), true));
    return m_found.back().get();
  }
  Config::SLoadCtrl GetLoadCtrl() override { return CResStore::GetSettingsLoadCtrl(); }
  void RemoveAllCachedItems(int resourceType) override {
    CCachedControlFileLoader::RemoveAllCachedItems(resourceType);
  }

 private:
  // Guards m_found only; the lookup runs before it is taken.
  std::mutex m_lock;
  std::vector<std::unique_ptr<CLoaderFace>> m_found;
};

}  // namespace

std::unique_ptr<CConfigFileLoader> CreateControlFileLoader(int resourceType,
                                                           const std::wstring& name, bool cached) {
  // A copy of the store's record, so the type and name set here reach only the new loader.
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  info.resourceType = resourceType;
  info.requestType = resourceType;
  info.requestName = name;
  if (cached) return std::make_unique<CCachedControlFileLoader>(info);
  return std::make_unique<CConfigFileLoader>(info);
}

void InstallResourceServices() {
  // Static, because the settings receive a bare address that must still be valid after this
  // function returns.
  static CResourceServices services;
  Config::SetResourceServices(&services);
}
