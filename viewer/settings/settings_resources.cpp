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

bool CSerializableResource::ReadFromLoader(IResourceLoader& loader) {
  CopySections(loader.GetModel(), m_content);
  m_bLoaded = true;
  return true;
}

bool CSerializableResource::WriteToLoader(IResourceLoader& loader) {
  CopySections(m_content, loader.GetModel());
  return true;
}

void CDefaultDoneButton::SetFromText(const std::wstring& flags) {
  m_text = flags;
  m_bLoaded = !flags.empty();
}

}  // namespace Config
