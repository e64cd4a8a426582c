// The default layout of a study: the request that names it, its resolution through the
// control-file cache or the server, and its loading into the envelope's three layout-data
// objects.
#include <memory>
#include <string>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/default_layout.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_layout_data.h"

namespace {

// Both the loader's creation and the request text take this number, so a change here moves the two
// together.
constexpr int kLayoutResourceType = 6;

// Searching backwards from position 0 can match at the first character only: "PR WINDOW 2" passes
// for "PR WINDOW", "MY PR WINDOW" does not.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// ResolveDefaultLayout looks entries up with the cached loader's own settings, so an entry must be
// stored under the same settings and study identifier to be found. Study "1.2.3" gives the key
// name "default:1.2.3".
CCachedControlFileLoader::SKey DefaultLayoutCacheKey(const SServerZavazuInfo& info,
                                                     const std::wstring& studyId) {
  CCachedControlFileLoader::SKey key;
  key.info = info;
  key.resource.escapedName = L"default";
  key.keyName = plat::Format(L"default:%s", studyId.c_str());
  return key;
}

// An empty result means there is nothing to ask for, and both callers then skip the load. Any
// index but 0 gives that result, and the two parameters have no effect on the text.
std::wstring CStudyEnvelope::FormatLayoutRequest(const std::wstring& name, int index,
                                                 int parameter1, int parameter2) {
  (void)parameter1;
  (void)parameter2;
  if (index != 0) return {};
  const int serverLevel = m_loadControl.majorVersion;
  std::wstring request;
  if (!name.empty()) {
    // Text that already begins with "ResourceType" is a complete request and must not be wrapped
    // again; servers up to level 2 get the bare name.
    request = serverLevel > 2 && !StartsWith(name, L"ResourceType")
                  ? CResStore::FormatResourceRequestForType(kLayoutResourceType, false,
                                                            Config::PROFILE_ANY, name)
                  : name;
  } else {
    const int kind = m_loadControl.transportKind;
    const bool web = kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind == 8;
    if (web) {
      // Version 3.1 and later are asked through the recommended layouts, of which the first is
      // taken; 3.0 and earlier get the study key with modality and series count instead.
      if (serverLevel > 3 || (serverLevel == 3 && m_loadControl.minorVersion > 0)) {
        IStudyLayoutServices* services = GetStudyLayoutServices();
        const std::vector<std::wstring> names =
            services ? services->GetRecommended(*this) : std::vector<std::wstring>();
        if (!names.empty())
          request = CResStore::FormatResourceRequestForType(kLayoutResourceType, false,
                                                            Config::PROFILE_ANY, names.front());
      } else {
        // One is taken off when a special series exists: five displayable series with a special
        // one among them send study_series=4.
        const int series = GetDisplayableSeriesCount() - (FindFirstSpecialSeries() ? 1 : 0);
        request = plat::Format(L"%s&study_modality=%s&study_series=%d", m_studyKey.c_str(),
                               GetModalityText().c_str(), series);
      }
    }
  }
  // The services are called even when the request is still empty, as it is for an unnamed layout
  // on a transport outside the list above.
  if (IStudyLayoutServices* services = GetStudyLayoutServices())
    return services->FormatRequest(*m_defaultLayout, request, m_studyKey, index);
  return request;
}

// Answers whether a layout was loaded and leaves its loader and display name in the record. A
// loader is made here if the record brings none. With keep set, the loader belongs to the caller
// after the call; with keep clear, one made here is destroyed. A cache hit sets keep itself, so
// callers must test the flag after the call.
bool CStudyEnvelope::ResolveDefaultLayout(SDefaultLayoutResolution& record) {
  std::unique_ptr<CConfigFileLoader> created;
  if (!record.loader) {
    created = CreateControlFileLoader(kLayoutResourceType, record.resourceName, true);
    record.loader = created.get();
  }
  // Only an unnamed layout may come from the cache, because the key stands for the study's
  // default. A hit returns before any request is formatted or loaded.
  if (record.resourceName.empty())
    if (auto* cached = dynamic_cast<CCachedControlFileLoader*>(record.loader)) {
      std::unique_ptr<CConfigFileLoader> found = CCachedControlFileLoader::FindCachedCopy(
          DefaultLayoutCacheKey(cached->GetServerZavazuInfo(), GetStudyId()), false);
      if (found) {
        // The cache hands out a copy: it goes to the caller, and the loader made above is
        // dropped (it would otherwise be lost).
        record.loader = found.release();
        record.keep = true;
        std::wstring human;
        // A missing entry and an empty one are treated alike: "Human Name" is tried first, then
        // "Name", then the word "default" stands in.
        if (CControlSection* general = record.loader->GetSection(L"GENERAL")) {
          human = general->GetData(L"Human Name").value_or(L"");
          if (human.empty()) human = general->GetData(L"Name").value_or(L"");
        }
        record.humanName = human.empty() ? L"default" : human;
        return true;
      }
      DebugTrace(L"WARNING: unable to resolve default layout!\n");
    }
  const std::wstring request =
      FormatLayoutRequest(record.resourceName, record.index, record.parameter1, record.parameter2);
  const std::size_t at = request.find(L"ResourceName");
  if (at != std::wstring::npos) {
    // The 12 skips "ResourceName" itself. From "ResourceName=Chest\n" the rest is "=Chest\n"; the
    // leading "=" goes, the text is cut at its last line feed, and "Chest" remains. An "=" inside
    // the name is kept.
    std::wstring human = request.substr(at + 12);
    std::wstring cleaned;
    for (wchar_t c : human)
      if (c != L'=' || !cleaned.empty()) cleaned += c;
    const std::size_t lastFeed = cleaned.rfind(L'\n');
    if (lastFeed != std::wstring::npos) cleaned.resize(lastFeed);
    std::wstring noFeeds;
    for (wchar_t c : cleaned)
      if (c != L'\n') noFeeds += c;
    record.humanName = noFeeds;
  }
  const bool loaded = !request.empty() && record.loader->LoadControlFile(request, false, false);
  // Ownership passes on even when the load failed, so a caller that set keep must free the loader
  // in both cases.
  if (record.keep) {
    (void)created.release();  // the caller's now
  } else if (created) {
    // The loader made above dies on return, so the record must not go on pointing to it.
    record.loader = nullptr;
  }
  return loaded;
}

// Fills the saved layout from a copy of the loader's control file and then makes the current
// layout equal to it. Without a loader or services the saved layout is not reloaded, but it is
// still assigned to the current one.
bool CStudyEnvelope::SaveLayoutCopy(int index, CConfigFileLoader* loader, CPresentationState* startup) {
  if (index != 0) return false;
  IStudyLayoutServices* services = GetStudyLayoutServices();
  std::unique_ptr<CControlFileModel> copy = loader ? loader->Copy() : nullptr;
  if (startup) startup->SetApplied();
  if (services && copy) services->Load(*m_savedLayout, *copy);
  if (services) services->PrepareLayoutRefresh(*this);
  // This has to precede the assignment below, so that the current layout receives the finalised
  // contents.
  if (services) services->Finalise(*m_savedLayout);
  *m_currentLayout = *m_savedLayout;
  return true;
}

// Resolves the study's layout and refreshes all three layout objects: the default one directly,
// the saved and current ones through SaveLayoutCopy. If nothing resolves, the default layout is
// rebuilt from the built-in defaults and the series, and the answer is false.
bool CStudyEnvelope::LoadDefaultLayout(const std::wstring& name, int index, int parameter) {
  if (index != 0) return false;
  IStudyLayoutServices* services = GetStudyLayoutServices();
  CPresentationState* startup = m_startupPresentationState;
  m_currentPresentationState = startup;
  if (services) services->ClearDerived(*m_defaultLayout);
  SDefaultLayoutResolution record;
  record.resourceName = name;
  record.keep = true;
  record.index = index;
  record.parameter1 = parameter;
  const bool resolved = ResolveDefaultLayout(record);
  // Since keep is set, this takes over the loader whether or not resolving succeeded, and holds it
  // until SaveLayoutCopy has used it.
  std::unique_ptr<CConfigFileLoader> loader(record.keep ? record.loader : nullptr);
  {
    // The block limits the lock to the name; the layout loading that follows runs without it.
    CLock hold(&m_defaultLayoutLock);
    m_defaultLayoutName = record.humanName;
  }
  if (resolved && loader) {
    if (services) services->Load(*m_defaultLayout, *loader);
    SaveLayoutCopy(index, loader.get(), startup);
  } else {
    if (services) {
      services->ResetToDefaults(*m_defaultLayout);
      services->ApplySeriesLayout(*this, *m_defaultLayout);
    }
    SaveLayoutCopy(index, loader.get(), startup);
  }
  if (startup) startup->ApplyDisplayRelation(startup->GetKindText() == L"QA");
  // The startup state is used once: a later load finds none unless another has been set by then.
  m_startupPresentationState = nullptr;
  CLock hold(&m_defaultLayoutLock);
  m_defaultLayoutLoaded = resolved;
  return resolved;
}

// Changes only the current layout, by an update rather than a full load; the default and saved
// layouts and the loaded flag stay as they were. The stored layout name does change, also when
// resolving fails.
bool CStudyEnvelope::LoadLayoutVariant(const std::wstring& name, int index, int parameter) {
  if (index != 0) return false;
  IStudyLayoutServices* services = GetStudyLayoutServices();
  if (services) services->ClearDerived(*m_currentLayout);
  SDefaultLayoutResolution record;
  record.resourceName = name;
  record.keep = true;
  record.index = index;
  record.parameter1 = parameter;
  const bool resolved = ResolveDefaultLayout(record);
  std::unique_ptr<CConfigFileLoader> loader(record.keep ? record.loader : nullptr);
  if (resolved && loader) {
    std::unique_ptr<CControlFileModel> copy = loader->Copy();
    if (services && copy) services->Update(*m_currentLayout, *copy);
  } else if (services) {
    services->ResetToDefaults(*m_currentLayout);
    services->ApplySeriesLayout(*this, *m_currentLayout);
  }
  CLock hold(&m_defaultLayoutLock);
  m_defaultLayoutName = record.humanName;
  return resolved;
}

// Reloads only the default layout, leaving the layout name, the loaded flag and the other two
// layouts alone. On failure the default layout keeps its contents.
bool CStudyEnvelope::LoadLayoutResource(const std::wstring& name, int index) {
  if (index != 0) return false;
  std::unique_ptr<CConfigFileLoader> loader = CreateControlFileLoader(kLayoutResourceType, L"", true);
  const std::wstring request = FormatLayoutRequest(name, index, 0, 0);
  // Caching is switched on before the load so that it applies to this very request.
  if (auto* cached = dynamic_cast<CCachedControlFileLoader*>(loader.get()))
    cached->SetCachingEnabled(true);
  const bool loaded = !request.empty() && loader->LoadControlFile(request, false, false);
  if (loaded)
    if (IStudyLayoutServices* services = GetStudyLayoutServices()) services->Load(*m_defaultLayout, *loader);
  return loaded;
}

std::wstring CStudyEnvelope::GetDefaultLayoutName() const {
  // The cast is needed because the lock takes a non-const pointer; the returned copy is made while
  // the lock is still held.
  CLock hold(const_cast<CSync*>(&m_defaultLayoutLock));
  return m_defaultLayoutName;
}

bool CStudyEnvelope::IsDefaultLayoutLoaded(int index) const {
  if (index != 0) return false;
  CLock hold(const_cast<CSync*>(&m_defaultLayoutLock));
  return m_defaultLayoutLoaded;
}

// Replaces the file's "PR WINDOW" sections with those of the present series, so windows of series
// that are gone do not linger.
bool CStudyEnvelope::WritePresentationWindows(CControlFileModel& layoutFile, int index) {
  if (index != 0) return false;
  std::vector<std::wstring> windows;
  // Names are gathered first and removed afterwards, because removing during the walk would
  // disturb the section indexes.
  for (int i = 0; i < layoutFile.GetSectionCount(); ++i)
    if (CBasicControlSection* s = layoutFile.GetSection(i))
      if (StartsWith(s->GetName(), L"PR WINDOW")) windows.push_back(s->GetName());
  for (const std::wstring& name : windows) layoutFile.RemoveSection(name);
  for (const auto& series : m_series) {
    IEnvelopeSeries* ops = AsEnvelopeSeries(series.get());
    if (!ops || !ops->HasLayoutData() || ops->IsGlobalStack() || ops->GetLayoutKind() != 11) continue;
    const std::wstring name = ops->GetWindowName();
    if (name.empty()) continue;
    // Looking before adding lets series with the same window name write into one section.
    CBasicControlSection* section = layoutFile.FindSection(name);
    if (!section) section = layoutFile.AddSection(name);
    if (section) ops->WriteWindow(*section);
  }
  return true;
}
