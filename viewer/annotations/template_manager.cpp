/*
 * Holds one state for the process: the list of stored templates, the ones already loaded, and the
 * built-in ones. A refresh asks the store for the list, swaps it in under the lock and then
 * signals the event that lookups wait for, so Refresh must not wait for that event itself. Names
 * and modalities are answered from the list; a template's content is loaded only when asked for by
 * name and is then shared from the cache. Saving writes through the store and lists again, and the
 * choice for an image is built on these lookups.
 */
#include "viewer/annotations/template_manager.h"

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/text.h"
#include "platform/sync/waitable.h"
#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/template_store.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/model/config_file_loader.h"

namespace {

// The list holds stored templates only. The off template exists as soon as the state does, while
// the other references stay empty until they are first needed.
struct SManager {
  std::recursive_mutex lock;
  plat::Event refreshed{true, false};
  std::vector<SResData> list;
  bool loaded = false;
  std::vector<CAnnotationTemplateRef> cache;
  CAnnotationTemplateRef off;
  CAnnotationTemplateRef defaultTemplate, documentTemplate, mrTemplate;
  CAnnotationTemplateRef mpr[4];
  CAnnotationTemplateRef keyImage;

  SManager() : off(new CAnnotationTemplate(L"Annotations Off", true, false)) {}
};

// Lives until exit: worker threads may still use it during static clean-up.
SManager& M() {
  static SManager* manager = new SManager;
  return *manager;
}

// Waits without a limit, so no caller may hold the lock here: a refresh on the worker thread needs
// it to swap the list in before it signals.
void WaitForRefresh() {
  M().refreshed.Wait(INFINITE);
}

std::wstring OffName() {
  return AnnotationString(11215);
}

// Names travel in key=value request lines: a control character could start a new line.
bool HasControlCharacter(const std::wstring& name) {
  for (wchar_t c : name)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Values follow the requested order Name, Modality, ProfileType, so index 1 is the modality list.
// A record with fewer than three values counts as having no modalities.
std::wstring ListedModalities(const SResData& record) {
  return record.values.size() >= 3 ? record.values[1] : std::wstring();
}

// The event can be set with nothing listed yet, as when the worker thread did not start. The flag
// is read under the lock, but Refresh is called after its release so that the store request runs
// without it.
void EnsureLoaded() {
  bool loaded;
  {
    std::lock_guard<std::recursive_mutex> hold(M().lock);
    loaded = M().loaded;
  }
  if (!loaded) CAnnotationTemplateManager::Refresh();
}

// The default template is the mark for all three: they are made under one hold of the lock, so
// another thread does not see the set half made and callers share the same objects.
void EnsureDefaultSet() {
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  if (M().defaultTemplate) return;
  M().defaultTemplate = MakeDefaultTemplate();
  M().documentTemplate = MakeDocumentTemplate();
  M().mrTemplate = MakeMrTemplate();
}

}  // namespace

void CAnnotationTemplateManager::AsyncRefresh() {
  // Reset before the thread starts: a quick worker could otherwise signal first and have its
  // signal wiped out, leaving later waits blocked.
  M().refreshed.Reset();
  if (!BeginNamedThread("CAnnotationTemplateManager::_AsyncRefreshThread", &_AsyncRefreshThread,
                        nullptr)) {
    // No worker: the first use refreshes synchronously.
    M().refreshed.Set();
  }
}

// Refresh handles a failed listing itself; the catch here is for its later steps, such as looking
// up the off name, which can throw before the signal. Without it, waiting threads would stay
// blocked.
int CAnnotationTemplateManager::_AsyncRefreshThread(void*) {
  try {
    Refresh();
  } catch (...) {
    M().refreshed.Set();
  }
  return 0;
}

void CAnnotationTemplateManager::Refresh() {
  std::vector<SResData> fresh;
  try {
    GetAnnotationTemplateStore().LoadList(kAnnotationTemplateResourceType,
                                          L"Name,Modality,ProfileType", fresh, 5);
  } catch (CBaseException& e) {
    DebugTrace(L"Annotation templates: listing failed: %s\n", e.GetDescription().c_str());
    // The store appends to the vector, so a failure may leave part of a list behind; an empty list
    // replaces it.
    fresh.clear();
  } catch (std::exception& e) {
    DebugTrace(L"Annotation templates: listing failed: %hs\n", e.what());
    fresh.clear();
  } catch (...) {
    fresh.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> hold(M().lock);
    // The old list ends up in fresh and is freed after the lock is released. The flag is set after
    // a failed listing too, so EnsureLoaded does not repeat the request at each call.
    M().list.swap(fresh);
    M().loaded = true;
    // Renamed once: panes read the name of the template they hold without this lock.
    const std::wstring off = OffName();
    if (M().off->GetName() != off) M().off->SetName(off.c_str());
  }
  M().refreshed.Set();
}

bool CAnnotationTemplateManager::WaitRefreshed(unsigned long milliseconds) {
  return M().refreshed.Wait(milliseconds) == WAIT_OBJECT_0;
}

// With three stored templates the count is 4: indexes 0 to 2 are the list and 3 is the off entry.
// A refresh can change the list, so an index should not be kept across one.
int CAnnotationTemplateManager::GetCount() {
  WaitForRefresh();
  EnsureLoaded();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  return static_cast<int>(M().list.size()) + 1;
}

std::wstring CAnnotationTemplateManager::GetName(int index) {
  WaitForRefresh();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  if (index >= 0 && index < static_cast<int>(M().list.size()))
    return M().list[static_cast<std::size_t>(index)].name;
  if (index == static_cast<int>(M().list.size())) return OffName();
  return L"";
}

std::wstring CAnnotationTemplateManager::GetModalities(int index) {
  WaitForRefresh();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  if (index >= 0 && index < static_cast<int>(M().list.size()))
    return ListedModalities(M().list[static_cast<std::size_t>(index)]);
  if (index == static_cast<int>(M().list.size())) return M().off->GetModalities();
  return L"";
}

bool CAnnotationTemplateManager::Exists(const std::wstring& name) {
  WaitForRefresh();
  if (name == OffName()) return true;
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  for (const SResData& record : M().list)
    if (record.name == name) return true;
  return false;
}

std::wstring CAnnotationTemplateManager::GetTemplateNameForModality(int modalityCode) {
  WaitForRefresh();
  EnsureLoaded();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  for (const SResData& record : M().list)
    if (ModalityListIncludesModality(ListedModalities(record), modalityCode)) return record.name;
  return L"";
}

CAnnotationTemplateRef CAnnotationTemplateManager::GetTemplateForModality(int modalityCode) {
  const std::wstring name = GetTemplateNameForModality(modalityCode);
  if (name.empty()) return {};
  return GetTemplate(name);
}

CAnnotationTemplateRef CAnnotationTemplateManager::GetTemplate(const std::wstring& name) {
  WaitForRefresh();
  EnsureLoaded();
  // Built-in names are resolved before the list is searched: the document template need not be
  // listed, and a stored template of the same name does not replace it.
  if (name == OffName()) return GetOffTemplate();
  if (name == kDocumentTemplateName) return GetDocumentTemplate();
  if (!Exists(name)) return {};
  {
    std::lock_guard<std::recursive_mutex> hold(M().lock);
    for (const CAnnotationTemplateRef& t : M().cache)
      if (t->GetName() == name) return t;
  }
  CAnnotationTemplateRef loaded(new CAnnotationTemplate(nullptr, false, true));
  loaded->SetName(name.c_str());
  if (!LoadTemplate(loaded.get())) return {};
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  // Another thread may have loaded it meanwhile: every caller shares one object.
  for (const CAnnotationTemplateRef& t : M().cache)
    if (t->GetName() == name) return t;
  M().cache.push_back(loaded);
  return loaded;
}

bool CAnnotationTemplateManager::LoadTemplate(CAnnotationTemplate* templ) {
  WaitForRefresh();
  if (!templ) return false;
  // Copied first, because the GENERAL section may rename the template below, while the scope
  // lookup must still match the name that was asked for.
  const std::wstring name = templ->GetName();
  if (HasControlCharacter(name)) return false;
  templ->SetProfileType(5);
  IAnnotationTemplateStore& store = GetAnnotationTemplateStore();
  const std::wstring request = store.FormatRequest(kAnnotationTemplateResourceType, false, 5, name);
  std::unique_ptr<CConfigFileLoader> loader = store.CreateLoader(kAnnotationTemplateResourceType);
  if (!loader || !store.LoadFile(*loader, request)) return false;
  if (loader->HasSection(L"GENERAL")) {
    templ->SetName(loader->GetValue(L"GENERAL", L"Name").value_or(L"").c_str());
    templ->SetModalities(loader->GetValue(L"GENERAL", L"Modality").value_or(L""));
  }
  // A reply without the scope entry takes the scope the list gave the template.
  if (!loader->GetValue(Config::kNamelessSection, L"ProfileType")) {
    std::lock_guard<std::recursive_mutex> hold(M().lock);
    for (const SResData& record : M().list)
      if (record.name == name && record.values.size() >= 3 && !record.values[2].empty())
        loader->SetValue(Config::kNamelessSection, L"ProfileType", record.values[2]);
  }
  templ->Load(loader.get());
  return true;
}

bool CAnnotationTemplateManager::SaveTemplate(CAnnotationTemplate* templ) {
  WaitForRefresh();
  if (!templ) return false;
  const std::wstring name = templ->GetName();
  if (name.empty() || HasControlCharacter(name)) {
    ShowAnnotationMessage(AnnotationString(3496), 0);
    return false;
  }
  // The built-in off template's name can never be stored: it would be unreachable.
  if (name == OffName()) {
    ShowAnnotationMessage(AnnotationStringWith(3498, name), 0x30);
    return false;
  }
  if (Exists(name) && !templ->IsUnsaved()) {
    CAnnotationTemplateRef stored = GetTemplate(name);
    if (stored && !stored->IsModifiable()) {
      ShowAnnotationMessage(AnnotationStringWith(3498, name), 0x30);
      return false;
    }
    // A listed template that cannot be loaded counts as a modifiable one.
    if (ShowAnnotationMessage(AnnotationStringWith(3497, name), 0x21) == 2) return false;
  }
  if (!templ->CheckEditPermission()) return false;
  // Set only after the checks, so a save they refuse leaves the template's scope as it was. The
  // request below and DeleteTemplate use the same scope 0.
  templ->SetProfileType(0);
  IAnnotationTemplateStore& store = GetAnnotationTemplateStore();
  std::unique_ptr<CConfigFileLoader> loader = store.CreateLoader(kAnnotationTemplateResourceType);
  if (!loader) return false;
  loader->SetValue(L"GENERAL", L"Name", name);
  loader->SetValue(L"GENERAL", L"Modality", templ->GetModalities());
  templ->Save(loader.get());
  const std::wstring request = store.FormatRequest(kAnnotationTemplateResourceType, true, 0, name);
  const bool stored = store.SaveFile(*loader, request);
  // Lists again on this thread whether or not the save succeeded, so the new list is in place when
  // the caller gets the result.
  Refresh();
  return stored;
}

bool CAnnotationTemplateManager::DeleteTemplate(const std::wstring& name) {
  WaitForRefresh();
  if (HasControlCharacter(name)) return false;
  GetAnnotationTemplateStore().DeleteResource(name, kAnnotationTemplateResourceType, 0);
  return true;
}

// Steps through the templates that fit the modality and ends with the off name. If A and C fit and
// B does not, the list A, B, C gives C after A, off after C, and A after off, since a current name
// that is not listed leaves the start at 0.
std::wstring CAnnotationTemplateManager::GetNextTemplateName(const std::wstring& current,
                                                             int modalityCode) {
  WaitForRefresh();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  const std::vector<SResData>& list = M().list;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].name == current) {
      start = i + 1;
      break;
    }
  for (std::size_t i = start; i < list.size(); ++i)
    if (ModalityListIncludesModality(ListedModalities(list[i]), modalityCode)) return list[i].name;
  return OffName();
}

CAnnotationTemplateRef CAnnotationTemplateManager::GetDefaultTemplate(int modalityCode) {
  WaitForRefresh();
  EnsureDefaultSet();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  return modalityCode == 2 ? M().mrTemplate : M().defaultTemplate;
}

CAnnotationTemplateRef CAnnotationTemplateManager::GetDocumentTemplate() {
  WaitForRefresh();
  EnsureDefaultSet();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  return M().documentTemplate;
}

CAnnotationTemplateRef CAnnotationTemplateManager::GetKeyImageSeriesTemplate() {
  WaitForRefresh();
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  if (!M().keyImage) M().keyImage = MakeKeyImageSeriesTemplate();
  return M().keyImage;
}

// The range is tested before the array is indexed. The first valid request makes all four, so
// entry 0 tells whether they exist.
CAnnotationTemplateRef CAnnotationTemplateManager::GetMprTemplate(int planeKind) {
  WaitForRefresh();
  if (planeKind < 0 || planeKind > 3) return {};
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  if (!M().mpr[0])
    for (int k = 0; k < 4; ++k) M().mpr[k] = MakeMprTemplate(k);
  return M().mpr[planeKind];
}

// Needs no wait: the off template is made with the state and never replaced; a refresh changes
// only its name.
CAnnotationTemplateRef CAnnotationTemplateManager::GetOffTemplate() {
  std::lock_guard<std::recursive_mutex> hold(M().lock);
  return M().off;
}

// An empty result can mean either that the pane keeps its template or that none was found; only
// keep tells the two apart.
CAnnotationTemplateRef ChooseImageTemplate(const SImageTemplateChoice& choice, bool& keep) {
  keep = !choice.hasImageInformation || choice.captureInPrintView;
  if (keep) return {};
  // Either sign is enough: the first image's series description, or its third image type value. A
  // list of fewer than three values skips the second test.
  const bool keySeries =
      choice.seriesHasImages &&
      (plat::EqualNoCase(choice.firstSeriesDescription, AnnotationString(31149)) ||
       (choice.firstImageType.size() > 2 &&
        plat::EqualNoCase(choice.firstImageType[2], L"DI KEY IMAGES")));
  if (keySeries && !choice.printPageView && !choice.keyImageGroupView)
    return CAnnotationTemplateManager::GetKeyImageSeriesTemplate();
  if (!choice.seriesTemplateName.empty()) {
    CAnnotationTemplateRef named =
        CAnnotationTemplateManager::GetTemplate(choice.seriesTemplateName);
    // A named template that is not listed, fails to load or does not fit the modality is passed
    // over, and the modality decides instead.
    if (named && named->AppliesToModality(choice.modalityCode)) return named;
  }
  return CAnnotationTemplateManager::GetTemplateForModality(choice.modalityCode);
}

std::wstring TemplateNameForSeries(int modalityCode, bool documentSeries) {
  if (documentSeries) return kDocumentTemplateName;
  return CAnnotationTemplateManager::GetTemplateNameForModality(modalityCode);
}
