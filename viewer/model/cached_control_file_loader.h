// A control-file loader that keeps the server files it has read in one process-wide cache, per
// descriptor texts, resource type and resource name, so that each is fetched once. Local files
// always go to the disk.
#pragma once

#include <memory>
#include <string>

#include "viewer/core/serializable_resource.h"
#include "viewer/model/config_file_loader.h"

class CCachedControlFileLoader : public CConfigFileLoader {
 public:
  struct SKey {
    std::wstring keyName;
    SServerZavazuInfo info;
    Config::SResourceId resource;
    bool operator<(const SKey& other) const;
  };

  explicit CCachedControlFileLoader(const SServerZavazuInfo& info = SServerZavazuInfo());
  ~CCachedControlFileLoader() override;

  // Server files come from the cache when held there; a fetched file is stored in it. The
  // loader lock and the cache lock are held for the whole load, so two first loads of one file
  // make one fetch.
  bool LoadControlFile(const std::wstring& name, bool ignoreComments, bool utf8) override;
  using CConfigFileLoader::LoadControlFile;
  // Removes the resource's entries for every profile type, then saves.
  bool Save(const std::wstring& name, bool utf8) override;
  using CConfigFileLoader::Save;
  // Fetches only the names that are not cached; one loader per requested name, in order.
  bool LoadControlFileList(const std::wstring& request, CControlFileList& list);

  // Stores the loader (or a copy of this one) under the key; a profile of 0 to 2 also under
  // the same key with profile 5. Each entry keeps the loader alive while it holds it.
  void PutInCache(const SKey& key, std::unique_ptr<CConfigFileLoader> loader = nullptr);
  static void RemoveAllCachedItems(int resourceType);
  // A copy of the entry of the key (with the fallback and profile 5: profiles 1, 2, 0); null
  // when there is none.
  static std::unique_ptr<CConfigFileLoader> FindCachedCopy(const SKey& key, bool fallback);
  // The number of entries.
  static int CachedCount();

  void SetCachingEnabled(bool on) { m_caching = on; }
  void SetProfileFallback(bool on) { m_fallback = on; }

  // The resource name of a request text ("ResourceName=" and "ProfileType=" lines), or the
  // whole text.
  static Config::SResourceId ResourceFromName(const std::wstring& name);
  SKey MakeKey(const std::wstring& name) const;

 private:
  bool m_caching = true;
  bool m_fallback = false;
};
