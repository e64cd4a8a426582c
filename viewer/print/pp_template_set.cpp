/*
 * Keeps an ordered list of resource identities and moves it between memory and a control file.
 * Load and Save do the section work on a file they are given. LoadFromServer and SaveToServer
 * build a CConfigFileLoader for resource type 25, derive the path from the transport kind and then
 * go through Load or Save. The edits raise a modified flag; a load lowers it at its start and a
 * successful save at its end.
 */
#include "viewer/print/pp_template_set.h"

#include <algorithm>

#include "viewer/cache/server_info.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"

namespace {

constexpr int kTemplateSetResourceType = 25;
constexpr const wchar_t* kListSection = L"Templates List";

}  // namespace

bool CPPTemplateSet::Load(Config::IResourceFile* file) {
  m_modified = false;
  if (!CSerializableResource::Load(file)) return false;
  // The numbered list is reached only through CConfigFileLoader. With another kind of resource
  // file the cast yields null and the call fails, although the base class has already read its
  // part.
  auto* loader = dynamic_cast<CConfigFileLoader*>(file);
  if (!loader) return false;
  loader->GetNumberedList(m_list, kListSection);
  return true;
}

bool CPPTemplateSet::Save(Config::IResourceFile* file) {
  if (file && file->EnsureSection(L"GENERAL")) file->SetValue(L"GENERAL", L"Name", GetName());
  auto* loader = dynamic_cast<CConfigFileLoader*>(file);
  if (!loader) return false;
  // Numbered entries keep the list's order; an empty list leaves no section.
  bool ok = true;
  if (m_list.empty())
    loader->RemoveSection(kListSection);
  else
    ok = loader->SetNumberedList(m_list, kListSection);
  if (ok) m_modified = false;
  return ok;
}

bool CPPTemplateSet::LoadFromServer(const Config::SResourceId& id, const SServerZavazuInfo& scope) {
  m_modified = false;
  // A copy, because the resource type is overwritten and the caller's scope must stay as it was.
  SServerZavazuInfo info = scope;
  info.resourceType = kTemplateSetResourceType;
  CConfigFileLoader loader(info);
  const std::wstring path = info.transportKind == 0
                                ? id.escapedName
                                : CResStore::FormatResourceRequestForType(
                                      kTemplateSetResourceType, false, id.scope, id.escapedName);
  // The file has to be in the loader before Load can read from it. The identity is taken over only
  // when both steps succeed.
  if (!loader.LoadControlFile(path, false, true) || !Load(&loader)) return false;
  CopyIdentity(id);
  return true;
}

bool CPPTemplateSet::SaveToServer(const Config::SResourceId& id, const SServerZavazuInfo& scope) {
  SServerZavazuInfo info = scope;
  info.resourceType = kTemplateSetResourceType;
  CConfigFileLoader loader(info);
  if (!Save(&loader)) return false;
  // The stored file names its profile, which the resource check asks of it on loading.
  if (id.HasScope())
    loader.SetValue(Config::kNamelessSection, L"ProfileType", Config::ResourceScopeName(id.scope));
  // The true here is the one argument in which this request differs from that of LoadFromServer.
  const std::wstring path = info.transportKind == 0
                                ? id.escapedName
                                : CResStore::FormatResourceRequestForType(
                                      kTemplateSetResourceType, true, id.scope, id.escapedName);
  if (!loader.Save(path, true)) return false;
  m_modified = false;
  return true;
}

bool CPPTemplateSet::Contains(const Config::SResourceId& id) const {
  return std::any_of(m_list.begin(), m_list.end(),
                     [&](const Config::SResourceId& e) { return e == id; });
}

void CPPTemplateSet::Add(const Config::SResourceId& id) {
  if (Contains(id)) return;
  m_list.push_back(id);
  m_modified = true;
}

void CPPTemplateSet::Remove(const Config::SResourceId& id) {
  auto it = std::find_if(m_list.begin(), m_list.end(),
                         [&](const Config::SResourceId& e) { return e == id; });
  // An identity that is not in the list leaves the modified flag alone.
  if (it == m_list.end()) return;
  m_list.erase(it);
  m_modified = true;
}

void CPPTemplateSet::Clear() {
  m_list.clear();
  m_modified = true;
}

int CPPTemplateSet::IndexOfName(const std::wstring& name) const {
  for (std::size_t i = 0; i < m_list.size(); ++i)
    if (m_list[i].name == name) return static_cast<int>(i);
  return -1;
}
