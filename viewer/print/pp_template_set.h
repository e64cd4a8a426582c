// A named list of print-page layouts that belong together (those offered to a user or a
// group): a server resource of type 25.
#pragma once

#include <string>
#include <vector>

#include "viewer/core/serializable_resource.h"

struct SServerZavazuInfo;

class CPPTemplateSet : public Config::CSerializableResource {
 public:
  // "GENERAL" "Name" and the "Templates List" section of numbered entries (list order); the
  // file must be a server-backed control-file loader (CConfigFileLoader).
  bool Load(Config::IResourceFile* file) override;
  bool Save(Config::IResourceFile* file) override;
  virtual bool LoadFromServer(const Config::SResourceId& id, const SServerZavazuInfo& scope);
  virtual bool SaveToServer(const Config::SResourceId& id, const SServerZavazuInfo& scope);
  virtual bool Contains(const Config::SResourceId& id) const;
  // Appended unless an equal entry is there.
  virtual void Add(const Config::SResourceId& id);
  // The first equal entry.
  virtual void Remove(const Config::SResourceId& id);
  virtual void Clear();
  // The first entry of exactly that name; -1 when none.
  virtual int IndexOfName(const std::wstring& name) const;

  const std::vector<Config::SResourceId>& GetList() const { return m_list; }
  bool IsModified() const { return m_modified; }

 private:
  std::vector<Config::SResourceId> m_list;
  bool m_modified = false;
};
