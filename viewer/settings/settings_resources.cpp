/*
 * Connects the settings to the resource store and turns the Done button's flags into control-file
 * entries and back. CResourceLoaderFile presents a loader's in-memory model as an IResourceFile,
 * so the button's Load and Save work on sections without knowing the loader. One row table drives
 * reading, writing and the action list. The installed services are a shared atomic pointer,
 * consulted here only for a transport kind.
 */
#include "viewer/settings/settings_resources.h"

#include <atomic>
#include <cwchar>
#include <set>

namespace Config {

namespace {
// Only the pointer is atomic and it is not owned, so the installed object must outlive every user
// that has fetched it.
std::atomic<IResourceServices*> g_services{nullptr};

}  // namespace

// Kind 5 lies inside the range of the web kinds but is not one of them, so a plain range test
// would give a different answer.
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
  // The qualification is needed: the member of the same name hides the free function inside the
  // class.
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

// An absent section or key gives nullopt, while a key that is present but empty gives an empty
// string, so callers can tell the two apart.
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
  // The section is created on first write, so callers need not call EnsureSection first; false
  // means it could not be created.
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

namespace {

// Ties a flag to its key and action name. A flag without a row would be neither loaded nor saved;
// row order does not matter for the flags, since each row names its own.
struct SDoneRow {
  CDefaultDoneButton::EFlag flag;
  const wchar_t* key;
  const wchar_t* action;  // null: not set from an action list
};
const SDoneRow kDoneRows[] = {
    {CDefaultDoneButton::SAVE_PS, L"SavePS", L"SAVE_PRESENTATION_STATE"},
    {CDefaultDoneButton::SAVE_COMP_PS, L"SaveCOMP", L"SAVE_PRESENTATION_STATE_COMP"},
    {CDefaultDoneButton::MARK_DICTATED, L"MarkDictated", L"MARK_STUDY_AS_DICTATED"},
    {CDefaultDoneButton::MARK_REVIEWED, L"MarkReviewed", L"MARK_STUDY_AS_REVIEWED"},
    {CDefaultDoneButton::MARK_QCED, L"MarkQCed", L"MARK_STUDY_AS_QCED"},
    {CDefaultDoneButton::SAVE_KEY_IMAGES, L"SaveKeyImages", L"SAVE_KEY_IMAGES"},
    {CDefaultDoneButton::SAVE_NEW_SERIES, L"SaveNewSeries", L"SAVE_CREATED_SERIES"},
    {CDefaultDoneButton::PRINT_KEY_IMAGES, L"PrintKeyImages", L"PRINT_KEY_IMAGES"},
    {CDefaultDoneButton::MINIMIZE, L"Minimize", L"FINISH_UP_IN_THE_BACKGROUND"},
    {CDefaultDoneButton::EXIT, L"Exit", L"CLOSE_STUDY_AND_EXIT"},
    {CDefaultDoneButton::DONE, L"Done", nullptr},
    {CDefaultDoneButton::APPLY_PS_ON_STARTUP, L"Apply PS on Startup",
     L"LOAD_PRESENTATION_STATE_IN_STARTUP"},
    {CDefaultDoneButton::SAVE_3D_STATE, L"SaveVq3DState", L"SAVE_Vq_3D_OBJECT"},
    {CDefaultDoneButton::SAVE_REGISTRATION, L"SaveRegistration", nullptr},
};

std::wstring TrimBlanks(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  // For " EXIT " first is 1 and the last non-blank is 4, so 4 - 1 + 1 = 4 characters are kept.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

const wchar_t* CDefaultDoneButton::FlagKey(EFlag flag) {
  for (const SDoneRow& row : kDoneRows)
    if (row.flag == flag) return row.key;
  return L"";
}

bool CDefaultDoneButton::Load(IResourceFile* loader) {
  m_bLoaded = false;
  if (!CSerializableResource::Load(loader)) return false;
  if (!loader->HasSection(L"GENERAL")) return false;
  for (const SDoneRow& row : kDoneRows) {
    const std::optional<std::wstring> v = loader->GetValue(L"GENERAL", row.key);
    // A missing key clears the flag instead of keeping it. Text is read up to its first non-digit:
    // "12x" counts as 12 and sets the flag, "yes" counts as 0 and clears it.
    m_flags[row.flag] = v && std::wcstol(v->c_str(), nullptr, 10) != 0;
  }
  // Set only after all flags are filled, so a waiter that sees this store also sees the flags. On
  // the failing paths above, the flags keep their old values while loaded stays false.
  m_bLoaded = true;
  return true;
}

bool CDefaultDoneButton::Save(IResourceFile* loader) {
  if (!loader || !loader->EnsureSection(L"GENERAL")) return false;
  for (const SDoneRow& row : kDoneRows)
    loader->SetValue(L"GENERAL", row.key, m_flags[row.flag] ? L"1" : L"0");
  return true;
}

void CDefaultDoneButton::SetFromActionList(const std::wstring& text) {
  std::set<std::wstring> names;
  std::size_t start = 0;
  // The bound includes size() so that a trailing comma or an empty text yields one empty piece,
  // which is dropped. For "EXIT," the pieces are "EXIT" (start 0, end 4) and "" (start 5, end 5);
  // then start is 6 and the loop ends. An empty list therefore clears every list-controlled flag.
  while (start <= text.size()) {
    std::size_t end = text.find(L',', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring piece = TrimBlanks(text.substr(start, end - start));
    if (!piece.empty()) names.insert(piece);
    start = end + 1;
  }
  for (const SDoneRow& row : kDoneRows)
    if (row.action) m_flags[row.flag] = names.count(row.action) != 0;
  m_bLoaded = true;
}

bool CDefaultDoneButton::ReadFromLoader(IResourceLoader& loader) {
  const SLoadCtrl* ctrl = loader.GetLoadCtrl();
  IResourceServices* services = GetResourceServices();
  // The loader's own settings win over the services' current ones; with neither, the kind is 0,
  // local.
  const int kind = ctrl       ? ctrl->transportKind
                   : services ? services->GetLoadCtrl().transportKind
                              : 0;
  CResourceLoaderFile file(loader, kind, loader.GetModel().GetName());
  return Load(&file);
}

// Fills the loader's model only; nothing is sent until IResourceLoader::Save is called. The kind
// passed is 0 because Save here uses just EnsureSection and SetValue, which do not look at it.
bool CDefaultDoneButton::WriteToLoader(IResourceLoader& loader) {
  CResourceLoaderFile file(loader, 0, loader.GetModel().GetName());
  return Save(&file);
}

void CDefaultDoneButton::SetFromText(const std::wstring& flags) {
  m_text = flags;
  SetFromActionList(flags);
}

}  // namespace Config
