// The background preparation of cardiology images in single-series mode: a lowest-priority
// thread that builds each loaded image's display bitmap once, ahead of display, and hands every
// fully loaded playable series to the frame cache.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class ICineFrameSeries;

// One image of an open study document as the preparation sees it (called on its thread).
class ICardioPrepImage {
 public:
  // Loaded to its target level (false without a level yet).
  virtual bool IsReady() = 0;
  // It has a loader whose flag word is not negative.
  virtual bool CanPrepare() = 0;
  // Asks the image's slice for its display bitmap (built when missing).
  virtual void PrepareBitmap() = 0;

 protected:
  ~ICardioPrepImage() = default;
};

// The application's open study documents, read under the document list's use lock.
class ICardioPrepSource {
 public:
  virtual bool LockDocuments(std::uint32_t milliseconds) = 0;
  virtual void UnlockDocuments() = 0;
  // The series of the open study documents, in document order.
  virtual std::vector<ICineFrameSeries*> GetSeries() = 0;
  virtual std::vector<ICardioPrepImage*> GetImages(ICineFrameSeries* series) = 0;
  // Every image present and loaded to its own target level, all of the same dimensions.
  virtual bool IsPlayableSeries(ICineFrameSeries* series) = 0;
  // Gives the series to the frame cache (StartFrameCache, asynchronous).
  virtual void HandOver(ICineFrameSeries* series);

 protected:
  ~ICardioPrepSource() = default;
};

class CCardioPrepImages {
 public:
  explicit CCardioPrepImages(ICardioPrepSource* source);
  virtual ~CCardioPrepImages();
  CCardioPrepImages(const CCardioPrepImages&) = delete;
  CCardioPrepImages& operator=(const CCardioPrepImages&) = delete;

  bool Start();
  virtual void Stop();
  // Waits for the thread to end; false when it still runs after the wait (it is then left
  // to end by itself and keeps what it uses).
  virtual bool WaitForEnd(std::uint32_t milliseconds = 0xFFFFFFFF);
  virtual void ExcludeImages(const std::vector<ICardioPrepImage*>& images);

  bool IsIdle() const;
  int GetPasses() const;
  std::vector<ICineFrameSeries*> GetHandedOver() const;
  static CCardioPrepImages* Current();

  struct SShared;

 private:
  std::shared_ptr<SShared> m_shared;
};
