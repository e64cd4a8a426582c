/*
 * Keeps a list of named filters in memory and moves it to and from a control file. Load creates
 * each filter from its section's type and lets the filter parse its own parameters; Save writes
 * the same entries back. Each list entry carries a changed flag that copying sets, and IsModified
 * looks for one that is set. Load and a successful Save clear the flags, so that they show later
 * edits only.
 */
#include "viewer/model/image_filter_list.h"

#include "platform/base/format.h"
#include "viewer/core/trans_engine.h"
#include "viewer/imaging/image_filters.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_services.h"
#include "viewer/settings/settings_resources.h"

CImageFilter& CImageFilter::operator=(const CImageFilter& other) {
  if (this == &other) {
    // Self-assignment keeps the filter instead of cloning it, but still counts as a change.
    m_changed = true;
    return *this;
  }
  m_name = other.m_name;
  m_filter = other.m_filter ? other.m_filter->Clone() : nullptr;
  m_changed = true;
  return *this;
}

std::unique_ptr<CConfigFileLoader> CImageFilterList::CreateLoader(bool save) {
  return CreateControlFileLoader(kResourceType, FileRequest(save), true);
}

std::wstring CImageFilterList::FileRequest(bool save) {
  return CResStore::FormatResourceRequestForType(kResourceType, save, Config::PROFILE_SYSTEM,
                                                 kFileName);
}

int CImageFilterList::Load() {
  m_entries.clear();
  std::unique_ptr<CConfigFileLoader> loader = CreateLoader(false);
  // Without a loader the list stays empty; the defaults below are for a file that does not load.
  if (!loader) return 0;
  if (loader->LoadControlFile(FileRequest(false), false, false)) {
    const int count = loader->GetSectionCount();
    for (int i = 0; i < count; ++i) {
      CBasicControlSection* section = loader->GetSection(i);
      if (!section) continue;
      const std::wstring sectionName = section->GetName();
      if (sectionName.rfind(L"FILTER", 0) != 0) continue;
      const std::optional<std::wstring> name = section->GetData(L"Name");
      if (!name || !section->NodeExsist(L"Type")) continue;
      std::unique_ptr<CFilterModel> filter = CreateFilter(section->GetIntData(L"Type", -1));
      if (!filter) continue;
      // A filter that rejects its parameters is dropped together with its entry.
      if (!filter->SetSettings(section->GetData(L"Parameters", L""))) continue;
      Add(CImageFilter(*name, std::move(filter)));
    }
  } else {
    CTransEngine* engine = CTransEngine::GetInstance();
    Add(CImageFilter(engine->LoadString(31093), std::make_unique<CFilterSlidingAverage>(3)));
    Add(CImageFilter(engine->LoadString(31094), std::make_unique<CFilterSharpen>(1, 10, 1.0)));
    Add(CImageFilter(engine->LoadString(31095), std::make_unique<CFilterMedian>(3)));
  }
  // Add stores copies marked as changed, so without this a freshly loaded list would count as
  // modified.
  ClearModified();
  return static_cast<int>(m_entries.size());
}

bool CImageFilterList::Save() {
  std::unique_ptr<CConfigFileLoader> loader = CreateLoader(true);
  if (!loader) return false;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const CImageFilter& entry = m_entries[i];
    if (entry.m_name.empty() || !entry.m_filter) continue;
    // The number is the list position, so a skipped entry leaves a gap such as FILTER#0, FILTER#2.
    // Load accepts that because it tests only the prefix.
    CBasicControlSection* section =
        loader->AddSection(plat::Format(L"%s#%d", L"FILTER", static_cast<int>(i)));
    if (!section) continue;
    section->QuickAddEntry(L"Name", entry.m_name);
    section->QuickAddEntry(L"Type", std::to_wstring(entry.m_filter->GetType()));
    section->QuickAddEntry(L"Parameters", entry.m_filter->GetSettings());
  }
  // On failure the flags stay set and the list still counts as modified.
  if (!loader->Save(FileRequest(true), true)) return false;
  ClearModified();
  return true;
}

bool CImageFilterList::IsModified() const {
  for (const CImageFilter& e : m_entries)
    if (e.m_changed) return true;
  return false;
}

// CImageFilter has no move constructor, so a growing vector clones the existing entries too and
// marks them as changed. References from GetAt may then be invalid.
void CImageFilterList::Add(const CImageFilter& entry) { m_entries.push_back(entry); }

void CImageFilterList::Remove(std::size_t index) {
  if (index >= m_entries.size()) return;
  for (std::size_t i = index; i + 1 < m_entries.size(); ++i) m_entries[i] = m_entries[i + 1];
  m_entries.pop_back();
}

void CImageFilterList::ClearModified() {
  for (CImageFilter& e : m_entries) e.m_changed = false;
}
