// Image sections ("IMAGE#s#i" control sections) a study produces while no global stack exists
// to take them, handed once to every listener registered since, on the cache's own command
// queue thread ("CImageSectionCacheCommandQueue").
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "viewer/foundation/command_queue.h"

class CBasicControlSection;

class IImageSectionListener {
 public:
  virtual ~IImageSectionListener() = default;
  // The section is the cache's; the listener must not keep it.
  virtual void OnImageSectionReady(CBasicControlSection* section, bool add) = 0;
};

class CImageSectionCache : public CCommandQueue {
 public:
  static constexpr int kDispatchCommand = 0x6270501;

  CImageSectionCache();
  ~CImageSectionCache() override;

  // Keeps a copy of the section; nothing once stopped.
  void AddSection(CBasicControlSection* section, bool add);
  // Served by the next dispatch only (a listener added twice is called twice).
  void AddListener(IImageSectionListener* listener);
  // Takes the listener out; when a dispatch is calling or about to call it, waits until that
  // dispatch is done with it (never from the queue's own thread, which only marks it).
  void RemoveListener(IImageSectionListener* listener);
  void PostDispatch();
  // Ends all work for good: the held sections are freed and the listeners forgotten.
  void Stop();
  bool IsStopped() const { return m_stopped; }
  int GetSectionCount();

  int OnDispatchCommand(SCommandObject* command) override;

 private:
  struct SEntry {
    std::unique_ptr<CBasicControlSection> section;
    bool add = false;
  };
  // Entries by the identity of their section copy.
  using TEntries = std::map<const CBasicControlSection*, SEntry>;

  std::mutex m_sectionLock;
  TEntries m_sections;
  std::mutex m_listenerLock;
  std::vector<IImageSectionListener*> m_listeners;
  // Held for the whole delivery of one dispatch; RemoveListener waits on it.
  std::mutex m_deliveryLock;
  std::set<IImageSectionListener*> m_removed;  // under m_listenerLock, during a delivery
  std::atomic<std::thread::id> m_deliveryThread{};
  std::atomic<bool> m_stopped{false};
};
