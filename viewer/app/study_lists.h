// The application's study lists: the requested study identifiers, the loaded studies, the
// second study list, the glass slots (slot 0 the primary study, slot 1 the comparison study
// beside it, further slots more comparison studies; empty slots allowed) and the primary
// study. One lock (60000 ms) guards them; a step that cannot take it leaves the lists alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/foundation/sync.h"

// A study the start-up loaded: its identifier and its start-up reply.
struct SLoadedStudy {
  std::wstring id;
  std::string startupReply;
};

class CStudyLists {
 public:
  static constexpr unsigned long kLockMs = 60000;

  // Adds a loaded study once (by identifier); the study of an identifier already loaded is
  // kept. Answers the loaded study.
  std::shared_ptr<SLoadedStudy> AddLoaded(const SLoadedStudy& study);
  std::shared_ptr<SLoadedStudy> FindLoaded(const std::wstring& id);
  std::vector<std::wstring> LoadedIds();
  void AddSecond(const std::shared_ptr<SLoadedStudy>& study);
  std::vector<std::wstring> SecondIds();

  // Puts the study into the slot (the list grows with empty slots as needed).
  void SetGlassSlot(std::size_t slot, const std::shared_ptr<SLoadedStudy>& study);
  std::shared_ptr<SLoadedStudy> GetGlassSlot(std::size_t slot);
  std::size_t GlassSlotCount();
  // The identifiers of the slots, empty texts for empty slots.
  std::vector<std::wstring> GlassIds();
  // Slots 0 and 1 change places when both exist.
  bool SwapGlassStudies();

  void SetPrimary(const std::shared_ptr<SLoadedStudy>& study);
  std::shared_ptr<SLoadedStudy> Primary();

  // Empties every list; each study is released once.
  void Clear();

 private:
  CSync m_lock;
  std::vector<std::shared_ptr<SLoadedStudy>> m_loaded;
  std::vector<std::shared_ptr<SLoadedStudy>> m_second;
  std::vector<std::shared_ptr<SLoadedStudy>> m_glass;
  std::shared_ptr<SLoadedStudy> m_primary;
};
