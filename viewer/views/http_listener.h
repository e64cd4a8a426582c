// The visible-image registry and load listener: the cache factory's load listener, which
// passes finished loads to the main frame as message 1790, and the registry of the slices
// that image panes show, whose cache entries it marks visible or active.
#pragma once

#include <set>

#include "viewer/cache/load_notify.h"
#include "viewer/foundation/sync.h"
#include "viewer/views/view_slice.h"

class CHttpListener : public ILoadNotify, public IViewSliceNotifier {
 public:
  // Posted to the main frame: wParam the finished entry (0 from the constructor), lParam 0.
  static constexpr unsigned int WM_LOAD_FINISHED = 1790;

  // Becomes the cache factory's load listener and the process-wide registry (both replace a
  // former one), then posts 1790 (0, 0) to the main frame when there is one.
  CHttpListener();
  ~CHttpListener() override;

  // The registry the panes use: the newest live one, or null.
  static CHttpListener* GetRegistry();

  void LoadFinished(ILayer* layer) override;
  void DataArrived(ILayer*) override {}
  void PreProcessData(ILayer*) override {}
  void ProcessFinished(ILayer*) override {}
  void MetaDataArrived(const void*, std::size_t) override {}

  void OnSliceGone(IViewSlice* slice) override;

  void RegisterSlice(IViewSlice* slice);
  void UnregisterSlice(IViewSlice* slice);
  // EICS_ACTIVE when active outside single-series mode, else EICS_VISIBLE; never clears.
  void MarkSlice(IViewSlice* slice, bool active);

  bool IsRegistered(IViewSlice* slice);
  std::size_t GetRegisteredCount();

 private:
  CSync m_lock;
  std::set<IViewSlice*> m_slices;
};
