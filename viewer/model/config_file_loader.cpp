#include "viewer/model/config_file_loader.h"

#include <vector>

#include "platform/base/format.h"

namespace {

// The path as the platform opens it: both separators become "/".
std::wstring NativePath(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return path;
}

}  // namespace

void CControlSection::CopyKeys(CControlSectionModel& other) {
  std::vector<ControlNode> nodes;
  other.GetNodes(nodes);
  for (const ControlNode& node : nodes) AddEntry(node.GetKey(), node.GetValue());
}

CConfigFileLoader::CConfigFileLoader(const SServerZavazuInfo& info) : m_info(info) {}

bool CConfigFileLoader::Load(const std::wstring& pathOrName, bool ignoreComments, int) {
  m_source = pathOrName;
  m_loadError.clear();
  if (m_info.transportKind != TRANSPORT_LOCAL_FILES &&
      m_info.transportKind != TRANSPORT_LOCAL_ARCHIVE) {
    m_loadError = plat::Format(L"Cannot get file cache\n(file:%s)", pathOrName.c_str());
    return false;
  }
  CControlDiskFile file;
  if (file.Open(NativePath(pathOrName), L"rb") != 0) {
    m_loadError = plat::Format(L"Cannot open file\n(file:%s)", pathOrName.c_str());
    return false;
  }
  Reset();
  SetName(pathOrName);
  if (!LoadControlFile(&file, ignoreComments, true)) {
    m_loadError = plat::Format(L"File data is empty\n(file:%s)", pathOrName.c_str());
    return false;
  }
  return true;
}

bool CConfigFileLoader::Save(const std::wstring& path, int) {
  return CBasicConfigFileLoader::Save(NativePath(path), true);
}

bool CConfigFileLoader::LoadControlMessage(const std::wstring& text, bool ignoreComments) {
  m_source = text;
  m_loadError.clear();
  return LoadControlStream(text, ignoreComments);
}

std::unique_ptr<CConfigFileLoader> CConfigFileLoader::Clone() {
  auto clone = std::make_unique<CConfigFileLoader>(m_info);
  clone->m_source = m_source;
  clone->SetName(GetName());
  const int count = GetSectionCount();
  for (int i = 0; i < count; ++i) {
    CBasicControlSection* section = CBasicConfigFileLoader::GetSection(i);
    if (!section) continue;
    CBasicControlSection* target = clone->AddSection(section->GetName());
    if (target) target->Copy(*section, true);
  }
  return clone;
}

std::wstring CConfigFileLoader::GetFolder() const {
  const auto slash = m_source.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : m_source.substr(0, slash + 1);
}

CControlSection* CConfigFileLoader::GetSection(const std::wstring& name) {
  return dynamic_cast<CControlSection*>(FindSection(name));
}

void CConfigFileLoader::Clear() {
  Reset();
  m_source.clear();
  m_loadError.clear();
}

std::unique_ptr<CControlSectionModel> CConfigFileLoader::CreateControlSection() {
  return std::make_unique<CControlSection>();
}

bool CConfigFileLoader::HasSection(const std::wstring& section) const {
  return FindSection(section) != nullptr;
}

std::optional<std::wstring> CConfigFileLoader::GetValue(const std::wstring& section,
                                                        const std::wstring& key) const {
  const CBasicControlSection* found = FindSection(section);
  const ControlNode* node = found ? found->GetNode(key) : nullptr;
  if (!node) return std::nullopt;
  return node->GetValue();
}

bool CConfigFileLoader::EnsureSection(const std::wstring& section) {
  return FindSection(section) || AddSection(section);
}

bool CConfigFileLoader::SetValue(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& value) {
  CBasicControlSection* found = FindSection(section);
  if (!found) found = AddSection(section);
  if (!found) return false;
  found->AddEntry(key, value);
  return true;
}

void CConfigFileLoader::RemoveKey(const std::wstring& section, const std::wstring& key) {
  if (CBasicControlSection* found = FindSection(section)) found->RemoveEntry(key);
}

void CConfigFileLoader::RemoveSection(const std::wstring& section) {
  CBasicConfigFileLoader::RemoveSection(section);
}
