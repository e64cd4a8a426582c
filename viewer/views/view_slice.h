// The face of a slice that the views use: its image-cache state flags, its notifiers and the
// few facts the documents and panes read. The slice adapter of the model implements it; the
// tests use their own slices.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Image-cache state flags of a slice's cache entry.
enum : int {
  EICS_INVISIBLE = 0,
  EICS_NAVIGATOR = 1,
  EICS_VISIBLE = 2,
  EICS_ACTIVE = 4,
  EICS_FOR_CINE = 8,
  EICS_MAX_PRIORITY = 16,
};

// The names the information overlay shows for the flags, joined with the first preceded by
// "\t" and every further one by "\n\t"; empty for no flag.
std::wstring CacheStateNames(int flags);

class IViewSlice;

// A listener a slice calls, on the thread that changed it.
class IViewSliceNotifier {
 public:
  virtual void OnSliceImageChanged(IViewSlice* /*slice*/, bool /*force*/) {}
  virtual void OnSliceLoadStateChanged(IViewSlice* /*slice*/, bool /*loaded*/) {}
  virtual void OnSliceRefreshed(IViewSlice* /*slice*/) {}
  virtual void OnSliceWindowLevelChanged(IViewSlice* /*slice*/) {}
  // The slice goes away; it calls no notifier after this.
  virtual void OnSliceGone(IViewSlice* /*slice*/) {}

 protected:
  ~IViewSliceNotifier() = default;
};

class IViewSlice {
 public:
  // Sets or clears the flags in the slice's cache entry (nothing without an entry).
  virtual void SetCacheState(int flags, bool on) = 0;
  virtual int GetCacheState() = 0;
  // Adding twice keeps one registration.
  virtual void AddNotifier(IViewSliceNotifier* notifier) = 0;
  virtual void RemoveNotifier(IViewSliceNotifier* notifier) = 0;
  // The slice's index in its series.
  virtual int GetSeriesIndex() = 0;
  // The count of images its pixel source reports (a multi-frame source counts above 1).
  virtual int GetImageSourceCount() { return 1; }
  // Its pixel source is ready to display.
  virtual bool IsPixelSourceReady() { return true; }
  // The cache's image number and the two numbers the information overlay prints; -1 without.
  virtual int GetCacheImageNumber() { return -1; }
  virtual void GetPriorityPair(int& id, int& comp) {
    id = -1;
    comp = -1;
  }
  // The streaming engine's 128-bit priority for the pair (eight words, most significant
  // first); false without the adapter's priority interface.
  virtual bool GetPriorityWords(unsigned short words[8]) {
    (void)words;
    return false;
  }
  // The slice has an image-cache entry.
  virtual bool HasCacheEntry() { return GetCacheImageNumber() >= 0; }
  // The cache entry's name/value pairs for the information overlay, in order.
  virtual std::vector<std::pair<std::wstring, std::wstring>> GetCacheInfoPairs() { return {}; }

 protected:
  ~IViewSlice() = default;
};
