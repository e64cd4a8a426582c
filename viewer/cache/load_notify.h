// The receiver of a cache's load events. Every receiver is entered in one process-wide set of
// live receivers while it exists; the caches call a receiver only through CallLive, which
// skips receivers that are gone and makes a receiver's destruction wait for calls under way.
#pragma once

#include <cstddef>
#include <functional>

class ILayer;

class ILoadNotify {
 public:
  ILoadNotify();
  // A derived receiver whose handlers use its own members calls UnregisterLoadNotify first
  // in its destructor, so that no call reaches it half destroyed.
  virtual ~ILoadNotify();
  ILoadNotify(const ILoadNotify&) = delete;
  ILoadNotify& operator=(const ILoadNotify&) = delete;

  virtual void LoadFinished(ILayer* layer) = 0;
  virtual void DataArrived(ILayer* layer) = 0;
  virtual void PreProcessData(ILayer* layer) = 0;
  virtual void ProcessFinished(ILayer* layer) = 0;
  virtual void MetaDataArrived(const void* data, std::size_t size) = 0;
  virtual void Reserved1() {}
  virtual void Reserved2() {}

  // Leaves the live set (again is harmless), after waiting for the calls that other threads
  // are making on it.
  void UnregisterLoadNotify();

  static bool IsLive(ILoadNotify* receiver);
  // Runs call(receiver) when the receiver is live; false when it is not.
  static bool CallLive(ILoadNotify* receiver, const std::function<void(ILoadNotify*)>& call);
};
