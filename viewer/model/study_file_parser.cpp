// The study file read into the envelope: permissions, series, presentation states, key-image
// objects, bookmarks, the conference display protocol, repositories and associated servers,
// and the start-up presentation state.
#include <algorithm>
#include <cwctype>
#include <exception>
#include <set>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/multi_frame_sections.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_series.h"
#include "viewer/model/study_file_sections.h"
#include "viewer/model/study_series_numbers.h"

namespace {

// A lock not obtained in time: traced, and the operation leaves the guarded state alone.
inline bool LockTimedOut(CLock& lock, const char* operation) {
  if (!lock.IsTimeOut()) return false;
  DebugTrace(L"CStudyEnvelope::%s: lock timed out\n", plat::Utf8ToWide(operation).c_str());
  return true;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && plat::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// "SERIES#n": n, or 0 for any other name.
int SeriesNumberOf(const std::wstring& name) {
  // Seven characters is the bare prefix "SERIES#", which has no number to read.
  if (!StartsWithNoCase(name, L"SERIES#") || name.size() == 7) return 0;
  long n = 0;
  for (std::size_t i = 7; i < name.size(); ++i) {
    // The limit is tested before the multiplication, so n ends at 1000000009 at most and still
    // fits an int. A name such as "SERIES#2#1" gives 0 because of its second "#".
    if (!std::iswdigit(name[i]) || n > 100000000) return 0;
    n = n * 10 + (name[i] - L'0');
  }
  return static_cast<int>(n);
}

// A key-image-note state: kind "KIN", or a name of "K_" and a digit.
bool IsKeyImageNote(const CPresentationState& state) {
  if (state.GetKindText() == L"KIN") return true;
  const std::wstring name = state.GetName();
  // The length test comes first because name[2] is read after it.
  return name.size() >= 3 && name[0] == L'K' && name[1] == L'_' && std::iswdigit(name[2]);
}

// Passes what the section parsers find on to the priors manager. It holds a plain reference, so it
// must not outlive the manager; ParseStudyFile makes it on the stack for two calls.
class CRegistryOverPriors : public IPriorStudiesRegistry {
 public:
  explicit CRegistryOverPriors(IPriorsManager& priors) : m_priors(priors) {}
  void AddRepository(const std::wstring& id, const std::wstring& status) override {
    m_priors.AddRepository(id, status);
  }
  void AddServer(const SServerZavazuInfo& server) override { m_priors.AddServer(server); }

 private:
  IPriorsManager& m_priors;
};

}  // namespace

// The parsing steps of ParseStudyFile. The class keeps no state: each step works on the envelope
// it is given and writes straight into that envelope's members, taking the lock of the list it
// changes.
class CStudyFileParser {
 public:
  static void CreateSeries(CStudyEnvelope& env, CControlFileModel& file);
  static void ParsePresentationStates(CStudyEnvelope& env, CControlFileModel& file);
  static void ParseKeyImageObjects(CStudyEnvelope& env, CControlFileModel& file);
  static void ParseBookmarks(CStudyEnvelope& env, CControlFileModel& file);
};

// Runs the parsing steps in a fixed order on the first file. Without a file, or with one that has
// no sections, it returns false before anything in the envelope is changed.
bool CStudyEnvelope::ParseStudyFile() {
  CControlFileModel* file = FirstFile();
  if (!file || file->GetSectionCount() == 0) return false;
  // Permissions come first because ParsePresentationStates asks them whether hidden QA states may
  // be kept.
  if (CBasicControlSection* general = file->FindSection(L"GENERAL"))
    m_permissions.Parse(general->GetData(L"Permissions", L""), L',');
  CStudyFileParser::CreateSeries(*this, *file);
  // Listening starts when all series are in the list, so it is not yet switched on while
  // CreateSeries fills them.
  for (const auto& s : m_series)
    if (IEnvelopeSeries* ops = AsEnvelopeSeries(s.get())) ops->SetEnvelopeListener(true);
  CStudyFileParser::ParsePresentationStates(*this, *file);
  CStudyFileParser::ParseKeyImageObjects(*this, *file);
  CStudyFileParser::ParseBookmarks(*this, *file);
  if (IPriorsManager* priors = GetPriorsManager()) {
    CRegistryOverPriors registry(*priors);
    ParseRepositories(*file, registry);
    ParseAssociatedServers(*file, registry);
  }
  SetWaitingForOnline(m_study && m_study->IsOnlineRequested());
  return true;
}

// Walks the numbered series sections, splits multi-frame ones, makes an image or object series by
// kind and registers the slices. Display orders are given at the end, when all series numbers are
// known.
void CStudyFileParser::CreateSeries(CStudyEnvelope& env, CControlFileModel& file) {
  IStudyEnvelopeFactory* factory = GetStudyEnvelopeFactory();
  std::set<int> modalities;
  // The raw pointers stay good after the series moves into m_series, since moving a unique_ptr
  // leaves the object where it is. Series that fail to load never get here.
  std::vector<std::pair<IEnvelopeSeries*, int>> ordering;  // (series, series number)
  int counter = 0;
  bool anyImages = false;
  std::shared_ptr<CKeyImageManager> manager;
  // The splits add and replace sections: the series sections and their positions are taken
  // from the file as it was.
  std::vector<std::pair<int, int>> seriesSections;  // (position, number)
  for (int p = 0; p < file.GetSectionCount(); ++p)
    if (CBasicControlSection* section = file.GetSection(p))
      if (const int number = SeriesNumberOf(section->GetName()); number > 0)
        seriesSections.emplace_back(p, number);
  for (const auto& [p, number] : seriesSections) {
    const int s = number - 1;
    // Looked up again by name, because a split for an earlier series can have shifted or replaced
    // sections. The stored position p serves only as an order value below.
    CBasicControlSection* section = file.FindSection(plat::Format(L"SERIES#%d", number));
    if (!section) continue;
    if (section->GetBoolData(L"MF")) {
      {
        // Held just for the splits, which change the sections of the files.
        std::lock_guard<std::recursive_mutex> hold(env.m_studyFileLock);
        if (CBasicControlSection* image = file.FindSection(plat::Format(L"%s#%d#%d", L"IMAGE", s + 1, 1)))
          SplitMultiFrameImage(&file, image);
        SplitMultiFrameOverlays(file, env.SecondFile(), s);
      }
    }
    // Kind 0 is an image series; 1 to 4 and 7 to 11 are object series and need a factory. Other
    // kinds are passed over.
    const int kind = GetSeriesObjectKind(file, s);
    if (kind == 0) {
      std::unique_ptr<CSequence> series =
          factory ? factory->CreateImageSeries(env, env.m_loadControl, 0) : nullptr;
      // Used when there is no factory, and also when the factory returns nothing.
      if (!series) series = std::make_unique<CEnvelopeImageSeries>(env.m_loadControl);
      IEnvelopeSeries* ops = AsEnvelopeSeries(series.get());
      // A series that cannot be read is dropped here and does not use up a counter value. The
      // counter is a provisional order, replaced by SetDisplayOrder later.
      if (!ops || !ops->ReadFromStudyFile(file, env, s, counter)) continue;
      ++counter;
      const int modality = ops->GetModalityCode();
      if (modality == 1 || modality == 6) modalities.insert(modality);
      // Special series go behind the ordinary ones: a section at position 12 gets order 1012,
      // while ordinary series count up from 0.
      if (ops->IsSpecial())
        ops->SetDisplayOrder(1000 + p);
      else
        ordering.emplace_back(ops, ops->GetSeriesNumber());
      for (int i = 0; i < ops->GetSliceCount(); ++i) {
        CSlice* slice = ops->GetSlice(i);
        if (!slice) continue;
        anyImages = true;
        env.RegisterSlice(slice);
        // The manager is fetched at the first key-image slice and then reused for all later
        // series.
        if (ops->IsKeyImageSlice(slice)) {
          if (!manager) manager = env.GetKeyImageManager();
          if (manager) manager->RegisterSlice(slice);
        }
      }
      // Held only for the append, after the slow reading is done. The wait is unlimited, so no
      // time-out test follows.
      CLock hold(&env.m_seriesLock, INFINITE);
      env.m_series.push_back(std::move(series));
    } else if (factory && ((kind >= 1 && kind <= 4) || (kind >= 7 && kind <= 11))) {
      std::unique_ptr<IEnvelopeObjectSeries> object =
          factory->CreateObjectSeries(env, kind, env.m_loadControl);
      if (!object || !object->ReadFromStudyFile(file, env, s, env.GetStudyInstanceText())) continue;
      CLock hold(&env.m_seriesLock, INFINITE);
      env.m_objectSeries.push_back(std::move(object));
    }
  }
  // Groups are rebuilt once, after the slices of all series are registered, and not at all when no
  // slice was found.
  if (anyImages) {
    if (!manager) manager = env.GetKeyImageManager();
    if (manager) manager->RebuildGroups();
  }
  // Both modality codes must have occurred among the series that loaded; one of them alone leaves
  // the study's kind as it was.
  if (modalities.count(1) && modalities.count(6) && env.m_study) {
    env.m_study->SetModalityKind(52);
    DebugTrace(L"QUORVIS: Forced study to PT-CT\n");
  }
  // The stable sort keeps file order among equal numbers: series numbered 5, 2, 5 get display
  // orders 1, 0, 2.
  std::stable_sort(ordering.begin(), ordering.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::size_t i = 0; i < ordering.size(); ++i)
    ordering[i].first->SetDisplayOrder(static_cast<int>(i));
}

// Replaces the envelope's presentation states by those of the file, sorted by Precedes, and then
// thins out and numbers the QA states. A lock time-out leaves the old list untouched; without a
// factory the list ends up empty.
void CStudyFileParser::ParsePresentationStates(CStudyEnvelope& env, CControlFileModel& file) {
  CLock hold(&env.m_stateLock);
  if (LockTimedOut(hold, __func__)) return;
  // Both pointers refer to states owned by the list cleared next, so they are reset first and
  // cannot dangle.
  env.m_currentPresentationState = env.m_startupPresentationState = nullptr;
  env.m_presentationStates.clear();
  IStudyEnvelopeFactory* factory = GetStudyEnvelopeFactory();
  if (!factory) return;
  std::vector<std::unique_ptr<CPresentationState>> states;
  for (int p = 0; p < file.GetSectionCount(); ++p) {
    CBasicControlSection* section = file.GetSection(p);
    if (!section) continue;
    const std::wstring name = section->GetName();
    std::size_t prefix = 0;
    if (StartsWithNoCase(name, L"DICOMOBJ")) {
      const std::wstring type = section->GetData(L"TYPE", L"");
      // Among the "DICOMOBJ" sections only these two types are presentation states; bookmarks and
      // protocols of the same prefix are left to ParseBookmarks.
      if (!plat::EqualNoCase(type, L"GSPS") && !plat::EqualNoCase(type, L"RPPS")) continue;
      prefix = 8;
    } else if (StartsWithNoCase(name, L"PresentationState")) {
      prefix = 17;
    } else {
      continue;
    }
    // The prefix must be followed directly by "#": "PresentationState#3" passes and
    // "PresentationStates#3" does not.
    if (name.size() <= prefix || name[prefix] != L'#') continue;
    if (plat::EqualNoCase(section->GetData(L"Type", L""), L"FCE")) continue;
    if (std::unique_ptr<CPresentationState> state = factory->CreatePresentationState(env, *section))
      states.push_back(std::move(state));
  }
  std::stable_sort(states.begin(), states.end(),
                   [](const auto& a, const auto& b) { return a->Precedes(*b); });
  for (auto& state : states) env.m_presentationStates.push_back(std::move(state));

  // QA states: the first gets index 0; later ones stay as the rule says.
  const bool viewHidden = env.m_permissions.Contains(permissions::ViewHidden_QCPS);
  CPresentationState* firstQa = nullptr;
  SObjectIdentity firstKey;
  int qaIndex = 0;
  auto& list = env.m_presentationStates;
  // With the hidden-view permission three QA states get indexes 0, 1 and 2. Without it, a later
  // one stays, with index 0, only if its identity and the first one's are both valid and differ;
  // otherwise it is removed.
  for (std::size_t i = 0; i < list.size();) {
    CPresentationState* state = list[i].get();
    if (state->GetKindText() != L"QA") {
      ++i;
      continue;
    }
    if (!firstQa) {
      firstQa = state;
      firstKey = state->GetIdentity();
      state->SetQaIndex(0);
      ++i;
      continue;
    }
    if (viewHidden) {
      state->SetQaIndex(++qaIndex);
      ++i;
      continue;
    }
    const SObjectIdentity key = state->GetIdentity();
    if (key.valid && firstKey.valid && !(key == firstKey)) {
      state->SetQaIndex(qaIndex);
      ++i;
      continue;
    }
    // The index is not advanced, because the next state has just moved into this position.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Sorts the file's sections into ready key images and note sections, merges notes of the same
// identity, makes key images from the result and gives them all to the key-image manager.
void CStudyFileParser::ParseKeyImageObjects(CStudyEnvelope& env, CControlFileModel& file) {
  const std::uint32_t start = plat::TickCount();
  // Owns the sections made by the merge. The pointers in sections refer to them, so this vector
  // must live until the key images are made.
  std::vector<std::unique_ptr<CControlSection>> merged;
  try {
    std::vector<CBasicControlSection*> resources;
    for (int p = 0; p < file.GetSectionCount(); ++p)
      if (CBasicControlSection* s = file.GetSection(p)) resources.push_back(s);
    std::vector<std::unique_ptr<CKeyImage>> keyImages;
    std::vector<CBasicControlSection*> notes;
    env.GetKeyImageObjList(resources, L"PrintPage", keyImages, notes);
    const std::vector<CBasicControlSection*> sections =
        MergeKeyObjectSections(notes, env.GetStudyInstanceText(), merged);
    if (IStudyEnvelopeFactory* factory = GetStudyEnvelopeFactory())
      for (CBasicControlSection* section : sections)
        if (std::unique_ptr<CKeyImage> image = factory->CreateKeyImage(env, *section))
          keyImages.push_back(std::move(image));
    if (!keyImages.empty())
      if (std::shared_ptr<CKeyImageManager> manager = env.GetKeyImageManager()) {
        // On a time-out the manager keeps what it had, and the images made above are released with
        // their vector.
        CLock hold(&env.m_partsLock);
        if (!LockTimedOut(hold, __func__)) {
          manager->FillKeyImageObjectToMap(keyImages);
          manager->SetDefaultGroupName(L"Of Interest");
          manager->RebuildGroups();
          DebugTrace(L"Key Image Basic Operations took %d ms\n",
                     static_cast<int>(plat::TickCount() - start));
        }
      }
  } catch (const std::exception& e) {
    // Exceptions end here, so a bad key-image object does not stop ParseStudyFile from reading
    // bookmarks and repositories.
    DebugTrace(L"Description = %s\n", plat::Utf8ToWide(e.what()).c_str());
  } catch (const std::string& text) {
    (void)text;
    DebugTrace(L"%s std::string Exception caught in %s", std::to_wstring(__LINE__).c_str(),
               L"CStudyEnvelope::ParseKeyImageObjects");
  }
}

void CStudyFileParser::ParseBookmarks(CStudyEnvelope& env, CControlFileModel& file) {
  {
    // The lock covers just the clearing and is released before AddBookmark is called below. A
    // time-out ends the step before the conference protocol is touched.
    CLock hold(&env.m_bookmarkLock);
    if (LockTimedOut(hold, __func__)) return;
    env.m_bookmarks.clear();
  }
  // Reset before the factory test, so an earlier protocol does not survive when nothing can be
  // made.
  env.SetConferenceProtocol(nullptr);
  IStudyEnvelopeFactory* factory = GetStudyEnvelopeFactory();
  if (!factory) return;
  bool protocolSet = false;
  for (int p = 0; p < file.GetSectionCount(); ++p) {
    CBasicControlSection* section = file.GetSection(p);
    if (!section || !StartsWithNoCase(section->GetName(), L"DICOMOBJ")) continue;
    const std::wstring type = section->GetData(L"TYPE", L"");
    if (plat::EqualNoCase(type, L"BOOKMARK")) {
      env.AddBookmark(factory->CreateBookmark(env, *section));
    } else if (plat::EqualNoCase(type, L"CDP") && !protocolSet) {
      // The first "CDP" section counts even if the factory makes nothing from it; later ones are
      // ignored.
      env.SetConferenceProtocol(factory->CreateConferenceProtocol(env, *section));
      protocolSet = true;
    }
  }
}

// Prefers the first QA state in sorted order that is not a key-image note. With fallback allowed,
// it takes the current state for the index, then the first sorted state that is neither "PSD" nor
// a key-image note.
CPresentationState* CStudyEnvelope::SelectStartupPS(int index, bool allowFallback) {
  const std::vector<CPresentationState*> sorted = GetSortedPresentationStates();
  CPresentationState* chosen = nullptr;
  for (CPresentationState* s : sorted)
    if (s->GetKindText() == L"QA" && !IsKeyImageNote(*s)) {
      chosen = s;
      break;
    }
  if (!chosen && allowFallback) {
    chosen = GetCurrentPresentationState(index);
    if (!chosen)
      for (CPresentationState* s : sorted)
        if (s->GetKindText() != L"PSD" && !IsKeyImageNote(*s)) {
          chosen = s;
          break;
        }
  }
  // The member already holds the choice while SetStartupPS runs, and is taken back when that
  // returns false, as it does for null.
  m_startupPresentationState = chosen;
  if (!SetStartupPS(chosen)) m_startupPresentationState = nullptr;
  return m_startupPresentationState;
}

bool CStudyEnvelope::SetStartupPS(CPresentationState* state) {
  if (!state) return false;
  // A state that is not ready is left unmarked, but ApplyAtStart is still called and its answer is
  // the result.
  if (state->IsReadyToApply()) {
    state->MarkAppliedAtStart();
    DebugTrace(L"CStudyEnvelope::SetStartupPS ps <%s> applied.\n", state->GetName().c_str());
  }
  return state->ApplyAtStart();
}
