/*
 * Keeps one process-wide registry, behind a single mutex, of the live overlay sections and of the
 * mode, active index and active label chosen per settings key. Sections enter it in their
 * constructor and leave it in their destructor, so it holds bare pointers, and FindSection hands
 * one out only with a reference added. SOverlayDisplaySettings is a plain copy of one key's
 * setting that travels between the registry, a control file and a one-line text. SelectOverlays
 * joins the two halves by applying the key's mode to the sections of one image.
 */
#include "viewer/model/overlay_settings.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <set>

#include "platform/base/format.h"
#include "viewer/foundation/control_file.h"

// Data behind the OverlayRegistry functions. Modes, indexes and labels outlast the sections of
// their key, so a choice made once still holds when sections of that key are registered again.
class COverlayRegistry {
 public:
  struct SEntry {
    const SImageOverlaySection* section;
    std::wstring label;
  };

  static COverlayRegistry& Get() {
    static COverlayRegistry registry;
    return registry;
  }

  // Guards the containers below. It is not recursive: releasing a last reference while holding it
  // would enter Unregister and lock it a second time.
  std::mutex mutex;
  std::map<std::wstring, int> modes;
  std::map<std::wstring, int> indexes;
  std::map<std::wstring, std::wstring> labels;
  // Settings key, then overlay index, then the sections in order of registration. A list that has
  // run empty stays in the map, and GetOverlayName relies on that.
  std::map<std::wstring, std::map<int, std::vector<SEntry>>> entries;
  std::set<SImageOverlaySection*> sections;  // not owning

  void Register(SImageOverlaySection* s) {
    std::lock_guard<std::mutex> lock(mutex);
    // emplace does not replace: the first section of a key supplies its active label and index 0,
    // unless SetLabel or SetIndex came earlier. With sections labelled A and then B the active
    // label stays A.
    labels.emplace(s->key, s->label);
    indexes.emplace(s->key, 0);
    entries[s->key][s->overlayIndex].push_back({s, s->label});
    sections.insert(s);
  }
  void Unregister(SImageOverlaySection* s) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& list = entries[s->key][s->overlayIndex];
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const SEntry& e) { return e.section == s; }),
        list.end());
    sections.erase(s);
  }
  // The mutex must be held. A key with no mode set counts as OMM_POSITION, unlike a fresh
  // SOverlayDisplaySettings, which starts at OMM_ALL.
  int ModeLocked(const std::wstring& key) {
    auto it = modes.find(key);
    return key.empty() || it == modes.end() ? OMM_POSITION : it->second;
  }
};

namespace {

// Indexed by the OverlayMode value, so the order must follow the enum; the names are also what
// control files and texts store.
const wchar_t* const kModeNames[] = {L"OMM_POSITION", L"OMM_LABEL", L"OMM_ALL", L"OMM_NONE"};
constexpr const wchar_t* kSection = L"DICOM Overlay";

// Leading, trailing and adjacent separators yield no piece: "OMM_ALL;" gives one piece,
// "OMM_POSITION;2" gives two.
std::vector<std::wstring> SplitDroppingEmpty(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  std::wstring current;
  for (wchar_t c : text) {
    if (c == separator) {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(current);
  return pieces;
}

}  // namespace

const wchar_t* OverlayModeName(int mode) {
  return mode >= OMM_POSITION && mode <= OMM_NONE ? kModeNames[mode] : kModeNames[0];
}

int ParseOverlayMode(const std::wstring& text) {
  for (int mode = OMM_POSITION; mode <= OMM_NONE; ++mode)
    if (text == kModeNames[mode]) return mode;
  return OMM_ALL;
}

// The key is filled in only at the end, so after an early return it is empty and ApplyToRegistry
// does nothing. A stored OMM_LABEL is loaded as OMM_POSITION with index 0.
void SOverlayDisplaySettings::LoadFromSection(const std::wstring& settingsKey,
                                              CControlFileModel* controlFile) {
  Reset();
  if (!controlFile || settingsKey.empty()) return;
  CBasicControlSection* section = controlFile->FindSection(kSection);
  if (!section) return;
  const std::wstring stored = section->GetData(L"Overlay Mode", L"");
  if (stored.empty()) return;
  mode = ParseOverlayMode(stored);
  if (mode == OMM_LABEL) {
    mode = OMM_POSITION;
    activeIndex = 0;
  } else if (mode == OMM_POSITION) {
    activeIndex = section->GetIntData(L"Active Overlay");
  }
  key = settingsKey;
}

bool SOverlayDisplaySettings::SaveToSection(CControlFileModel* controlFile) const {
  if (!controlFile) return false;
  CBasicControlSection* section = controlFile->FindSection(kSection);
  if (!section) section = controlFile->AddSection(kSection);
  if (!section) return false;
  section->AddEntry(L"Overlay Mode", std::wstring(OverlayModeName(mode)));
  if (mode == OMM_LABEL)
    section->AddEntry(L"Active Overlay", activeLabel);
  else if (mode == OMM_POSITION)
    section->AddEntry(L"Active Overlay", activeIndex);
  return true;
}

std::wstring SOverlayDisplaySettings::ToText() const {
  std::wstring argument;
  if (mode == OMM_POSITION)
    argument = std::to_wstring(activeIndex);
  else if (mode == OMM_LABEL)
    argument = activeLabel;
  return std::wstring(OverlayModeName(mode)) + L";" + argument;
}

// Reset also clears the key, which the text does not carry; the caller has to set it before
// ApplyToRegistry has an effect. An index that is not a number reads as 0.
void SOverlayDisplaySettings::FromText(const std::wstring& text) {
  Reset();
  const std::vector<std::wstring> pieces = SplitDroppingEmpty(text, L';');
  if (pieces.empty()) return;
  mode = ParseOverlayMode(pieces[0]);
  if (pieces.size() < 2) return;
  if (mode == OMM_POSITION)
    activeIndex = static_cast<int>(std::wcstol(pieces[1].c_str(), nullptr, 10));
  else if (mode == OMM_LABEL)
    activeLabel = pieces[1];
}

// GetLabel answers only in OMM_LABEL and GetIndex only in OMM_POSITION, so the argument the mode
// does not use comes back empty or as -1.
void SOverlayDisplaySettings::FromRegistry(const std::wstring& settingsKey) {
  Reset();
  if (settingsKey.empty()) return;
  key = settingsKey;
  mode = OverlayRegistry::GetMode(key);
  activeLabel = OverlayRegistry::GetLabel(key);
  activeIndex = OverlayRegistry::GetIndex(key);
}

void SOverlayDisplaySettings::ApplyToRegistry() const {
  if (key.empty()) return;
  OverlayRegistry::SetMode(key, mode);
  if (mode == OMM_POSITION)
    OverlayRegistry::SetIndex(key, activeIndex);
  else
    OverlayRegistry::SetLabel(key, activeLabel.c_str());
}

SImageOverlaySection::SImageOverlaySection(const std::wstring& sectionKey, int img1, int img2,
                                           int ord, int index, bool fromOriginalNumber,
                                           int overlayGroup, const std::wstring& overlayLabel)
    : key(sectionKey),
      image1(img1),
      image2(img2),
      ordinal(ord),
      overlayIndex(index),
      labelFromOriginalNumber(fromOriginalNumber),
      group(overlayGroup),
      label(overlayLabel) {
  // Last step of construction: from here other threads can find the section, and the const members
  // they compare are already set.
  COverlayRegistry::Get().Register(this);
}

// The members still exist while this body runs, so a loop that holds the registry mutex may read a
// section whose count has reached 0; Unregister waits for that loop to end.
SImageOverlaySection::~SImageOverlaySection() {
  COverlayRegistry::Get().Unregister(this);
}

void SImageOverlaySection::Release() {
  if (m_refs.fetch_sub(1) == 1) delete this;
}

void SImageOverlaySection::SetOriginFromText(const std::wstring& text) {
  int row = 1, column = 1;
  // Read into locals first: "5" gives one number and leaves the origin as it was, "5,7" sets row 5
  // and column 7.
  if (std::swscanf(text.c_str(), L"%d,%d", &row, &column) == 2) {
    originRow = row;
    originColumn = column;
  }
}

namespace OverlayRegistry {

// The mutex held over the loop keeps a section from being freed between the comparison and
// TryAddRef. The caller owes a Release for the result.
SImageOverlaySection* FindSection(const std::wstring& key, int image1, int image2, int ordinal,
                                  int group) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (SImageOverlaySection* s : r.sections) {
    if (s->key != key || s->image1 != image1 || s->image2 != image2 || s->ordinal != ordinal ||
        s->group != group)
      continue;
    // A section whose last reference is going is not taken again.
    if (s->TryAddRef()) return s;
  }
  return nullptr;
}

void SetMode(const std::wstring& key, int mode) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.modes[key] = mode;
}

void SetIndex(const std::wstring& key, int index) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.indexes[key] = index;
}

void SetLabel(const std::wstring& key, const wchar_t* label) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.labels[key] = label ? label : L"";
}

int GetMode(const std::wstring& key) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.ModeLocked(key);
}

int GetIndex(const std::wstring& key) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.ModeLocked(key) != OMM_POSITION) return -1;
  auto it = r.indexes.find(key);
  return it == r.indexes.end() ? -1 : it->second;
}

std::wstring GetLabel(const std::wstring& key) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.ModeLocked(key) != OMM_LABEL) return {};
  auto it = r.labels.find(key);
  return it == r.labels.end() ? std::wstring() : it->second;
}

int GetMaxIndex(const std::wstring& key) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  int max = -1;
  for (const SImageOverlaySection* s : r.sections)
    if (s->key == key) max = std::max(max, s->overlayIndex);
  return max;
}

int GetLabels(const std::wstring& key, std::vector<std::wstring>& labels) {
  labels.clear();
  if (key.empty()) return 0;
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::set<std::wstring> distinct;
  for (const SImageOverlaySection* s : r.sections)
    if (s->key == key) distinct.insert(s->label);
  labels.assign(distinct.begin(), distinct.end());
  return static_cast<int>(labels.size());
}

bool HasSections(const std::wstring& key) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const SImageOverlaySection* s : r.sections)
    if (s->key == key) return true;
  return false;
}

// Gives the label of the section registered first among those still alive at this index. Once the
// last of them has gone, the empty list gives "Overlay 3" for index 3; an index no section ever
// had gives an empty text.
std::wstring GetOverlayName(const std::wstring& key, int index) {
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto byKey = r.entries.find(key);
  if (byKey == r.entries.end()) return {};
  auto byIndex = byKey->second.find(index);
  if (byIndex == byKey->second.end()) return {};
  if (!byIndex->second.empty()) return byIndex->second.front().label;
  return plat::Format(L"Overlay %d", index);
}

// OMM_POSITION keeps one entry per section, so ordinals and indices pair up. The other modes
// collect sorted distinct values: in OMM_ALL, sections with ordinal and index (3,0), (1,2) and
// (2,0) give ordinals 1, 2, 3 and indices 0, 2, which do not pair, and OMM_LABEL leaves indices
// empty. The return value counts the ordinals.
int SelectOverlays(const std::wstring& key, int image1, int image2, std::vector<int>& ordinals,
                   std::vector<int>& indices) {
  ordinals.clear();
  indices.clear();
  COverlayRegistry& r = COverlayRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  const int mode = r.ModeLocked(key);
  if (mode == OMM_NONE) return 0;
  std::set<int> selectedOrdinals, selectedIndices;
  const int activeIndex = r.indexes.count(key) ? r.indexes[key] : -1;
  const std::wstring activeLabel = r.labels.count(key) ? r.labels[key] : std::wstring();
  for (const SImageOverlaySection* s : r.sections) {
    if (s->key != key || s->image1 != image1 || s->image2 != image2) continue;
    if (mode == OMM_POSITION) {
      if (s->overlayIndex == activeIndex) {
        ordinals.push_back(s->ordinal);
        indices.push_back(s->overlayIndex);
      }
    } else if (mode == OMM_LABEL) {
      if (s->label == activeLabel) selectedOrdinals.insert(s->ordinal);
    } else {
      selectedOrdinals.insert(s->ordinal);
      selectedIndices.insert(s->overlayIndex);
    }
  }
  if (mode != OMM_POSITION) {
    ordinals.assign(selectedOrdinals.begin(), selectedOrdinals.end());
    indices.assign(selectedIndices.begin(), selectedIndices.end());
  } else {
    // The registry is a set of pointers: the sections come in address order, so the result
    // goes in ordinal order.
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i < ordinals.size(); ++i) pairs.emplace_back(ordinals[i], indices[i]);
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      ordinals[i] = pairs[i].first;
      indices[i] = pairs[i].second;
    }
  }
  return static_cast<int>(ordinals.size());
}

}  // namespace OverlayRegistry
