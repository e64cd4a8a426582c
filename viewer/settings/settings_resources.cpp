#include "viewer/settings/settings_resources.h"

#include <atomic>

namespace Config {

namespace {
std::atomic<IResourceServices*> g_services{nullptr};

// Copies every section of one model into another, which is emptied first.
void CopySections(CControlFileModel& from, CControlFileModel& to) {
  to.Reset();
  const int count = from.GetSectionCount();
  for (int i = 0; i < count; ++i) {
    CBasicControlSection* section = from.GetSection(i);
    if (!section) continue;
    CBasicControlSection* target = to.AddSection(section->GetName());
    if (target) target->Copy(*section, true);
  }
}
}  // namespace

bool IsWebLoadKind(int transportKind) {
  switch (transportKind) {
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

bool SLoadCtrl::IsWebLoadKind() const {
  return Config::IsWebLoadKind(transportKind);
}

void SetResourceServices(IResourceServices* services) {
  g_services.store(services);
}

IResourceServices* GetResourceServices() {
  return g_services.load();
}

bool CResourceLoaderFile::HasSection(const std::wstring& section) const {
  return m_loader.GetModel().FindSection(section) != nullptr;
}

std::optional<std::wstring> CResourceLoaderFile::GetValue(const std::wstring& section,
                                                          const std::wstring& key) const {
  const CControlFileModel& model = m_loader.GetModel();
  const CBasicControlSection* found = model.FindSection(section);
  const ControlNode* node = found ? found->GetNode(key) : nullptr;
  if (!node) return std::nullopt;
  return node->GetValue();
}

bool CResourceLoaderFile::EnsureSection(const std::wstring& section) {
  CControlFileModel& model = m_loader.GetModel();
  return model.FindSection(section) || model.AddSection(section);
}

bool CResourceLoaderFile::SetValue(const std::wstring& section, const std::wstring& key,
                                   const std::wstring& value) {
  CControlFileModel& model = m_loader.GetModel();
  CBasicControlSection* found = model.FindSection(section);
  if (!found) found = model.AddSection(section);
  if (!found) return false;
  found->AddEntry(key, value);
  return true;
}

void CResourceLoaderFile::RemoveKey(const std::wstring& section, const std::wstring& key) {
  if (CBasicControlSection* found = m_loader.GetModel().FindSection(section))
    found->RemoveEntry(key);
}

void CResourceLoaderFile::RemoveSection(const std::wstring& section) {
  m_loader.GetModel().RemoveSection(section);
}

bool CDefaultDoneButton::ReadFromLoader(IResourceLoader& loader) {
  CopySections(loader.GetModel(), m_content);
  m_bLoaded = true;
  return true;
}

bool CDefaultDoneButton::WriteToLoader(IResourceLoader& loader) {
  CopySections(m_content, loader.GetModel());
  return true;
}

void CDefaultDoneButton::SetFromText(const std::wstring& flags) {
  m_text = flags;
  m_bLoaded = !flags.empty();
}

}  // namespace Config
