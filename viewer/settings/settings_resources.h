// The server resources the application settings hold (default permissions, done buttons) and
// the resource store they are fetched through. The permission record is the core's
// (viewer/core/serializable_resource.h).
//
// The resource store, its loaders and the cache of loaded control files belong to the data
// model; the settings reach them through IResourceServices, which the resource store installs
// at start-up (SetResourceServices). Without one, every load and save fails.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/status.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/foundation/control_file.h"

namespace Config {

// Profile kinds of a server resource.
enum EProfileKind : int {
  PROFILE_SYSTEM = 0,
  PROFILE_PRIVATE = 1,
  PROFILE_GROUP = 2,
  PROFILE_NONE = 4,
  PROFILE_ANY = 5,
};

// Resource types used here.
inline constexpr int RESOURCE_TYPE_PERMISSIONS = 21;
inline constexpr int RESOURCE_TYPE_DONE_BUTTON = 23;

// The load-control settings of the resource store (its SLoadCtrl).
struct SLoadCtrl {
  int transportKind = 0;   // 0 local, 1 archive, 2-8 the web kinds
  std::wstring webServer;  // option "server"
  std::wstring loginUser;  // option "login"

  // Whether the transport kind is one of 2, 3, 4, 6, 7, 8.
  bool IsWebLoadKind() const;
};
bool IsWebLoadKind(int transportKind);

// The identity of a server resource.
struct SResourceIdentity {
  std::wstring name;
  int profileKind = PROFILE_ANY;
  std::wstring owner;
};

// The key of a loaded control file in the process-wide cache.
struct SResourceCacheKey {
  std::wstring resourceName;
  SLoadCtrl loadCtrl;
  SResourceIdentity identity;  // empty name, any profile, empty owner
};

// A control-file loader for one server resource (a plain or a cached configuration loader).
class IResourceLoader {
 public:
  virtual ~IResourceLoader() = default;
  // From the server (or the local resource folder) by request text.
  virtual bool Load(const std::wstring& request, DWORD flags) = 0;
  virtual bool Save(const std::wstring& request, DWORD flags) = 0;
  // The sections read or to be written.
  virtual CControlFileModel& GetModel() = 0;
  // True for a cached loader.
  virtual bool IsCached() const = 0;
  // The cached loader's load-control settings; null when it has none.
  virtual const SLoadCtrl* GetLoadCtrl() const = 0;
  // A cached loader's profile fall-back: a request naming no profile is answered from the
  // cached private copy, then the group copy, then the system copy.
  virtual void SetProfileFallback(bool on) { (void)on; }
};

class IResourceServices {
 public:
  virtual ~IResourceServices() = default;
  // Request text of one resource; byName asks for "LoadByName".
  virtual std::wstring FormatResourceRequestForType(const std::wstring& resourceName,
                                                    int resourceType, bool byName,
                                                    int profileKind) = 0;
  // A new loader, owned by the caller.
  virtual std::unique_ptr<IResourceLoader> CreateControlFileLoader(int resourceType,
                                                                   const std::wstring& request,
                                                                   bool cached) = 0;
  // A loader held by the cache (not owned by the caller), or null. With tryProfiles and a key
  // of any profile, the profiles private, group and system are tried in this order.
  virtual IResourceLoader* FindCachedControlFile(const SResourceCacheKey& key,
                                                 bool tryProfiles) = 0;
  // A copy of the current load-control settings.
  virtual SLoadCtrl GetLoadCtrl() = 0;
  // Removes every cached control file of the resource type.
  virtual void RemoveAllCachedItems(int resourceType) { (void)resourceType; }
};

// Installs the services (not owned); null removes them.
void SetResourceServices(IResourceServices* services);
IResourceServices* GetResourceServices();

// The sections of a resource loader as a resource reads them: the server kind is the loader's
// (or the services') transport kind, the source text the request the loader was loaded with.
class CResourceLoaderFile : public IResourceFile {
 public:
  CResourceLoaderFile(IResourceLoader& loader, int serverKind, std::wstring request)
      : m_loader(loader), m_serverKind(serverKind), m_request(std::move(request)) {}

  int GetServerKind() const override { return m_serverKind; }
  std::wstring GetSourceText() const override { return m_request; }
  bool HasSection(const std::wstring& section) const override;
  std::optional<std::wstring> GetValue(const std::wstring& section,
                                       const std::wstring& key) const override;
  bool EnsureSection(const std::wstring& section) override;
  bool SetValue(const std::wstring& section, const std::wstring& key,
                const std::wstring& value) override;
  void RemoveKey(const std::wstring& section, const std::wstring& key) override;
  void RemoveSection(const std::wstring& section) override;

 private:
  IResourceLoader& m_loader;
  int m_serverKind;
  std::wstring m_request;
};

// The Done button's configured actions: fourteen flags kept in the section "GENERAL" of their
// control file (a decimal integer per key, true when not 0, written as 1 or 0), or set from the
// comma-separated action names of a "DONE_FLAGS" value. The owner serialises changes.
class CDefaultDoneButton : public CSerializableResource {
 public:
  enum EFlag {
    SAVE_PS,
    SAVE_COMP_PS,
    MARK_DICTATED,
    MARK_REVIEWED,
    MARK_QCED,
    SAVE_KEY_IMAGES,
    SAVE_NEW_SERIES,
    PRINT_KEY_IMAGES,
    MINIMIZE,
    EXIT,
    DONE,
    APPLY_PS_ON_STARTUP,
    SAVE_3D_STATE,
    SAVE_REGISTRATION,
    FLAG_COUNT
  };

  // Clears loaded; false when the base load fails or there is no "GENERAL" section.
  bool Load(IResourceFile* loader) override;
  // Writes all fourteen keys into "GENERAL"; false when the section cannot be had.
  bool Save(IResourceFile* loader) override;
  // Replaces the twelve list-controlled flags ("Done" and "SaveRegistration" keep theirs) from
  // the names (exact, case-sensitive; blanks around them trimmed) and marks the button loaded.
  void SetFromActionList(const std::wstring& text);

  bool IsLoaded() const { return m_bLoaded; }
  bool GetFlag(EFlag flag) const { return m_flags[flag]; }
  void SetFlag(EFlag flag, bool value) { m_flags[flag] = value; }
  // The control-file key of a flag.
  static const wchar_t* FlagKey(EFlag flag);

  // Through a resource loader's sections.
  bool ReadFromLoader(IResourceLoader& loader);
  bool WriteToLoader(IResourceLoader& loader);
  // A "DONE_FLAGS" value: kept, and applied as an action list.
  void SetFromText(const std::wstring& flags);
  const std::wstring& GetText() const { return m_text; }

 private:
  std::atomic<bool> m_bLoaded{false};  // read by waiters without a lock
  bool m_flags[FLAG_COUNT] = {};
  std::wstring m_text;
};

}  // namespace Config
