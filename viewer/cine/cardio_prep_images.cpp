/*
 * Runs a background thread that scans the open documents in passes, prepares at most one image
 * bitmap per pass and hands playable series to the frame cache. The thread and its owner meet only
 * in SShared, whose sets and stop event are guarded by g_lock. The order is Start, Stop, then
 * WaitForEnd; ExcludeImages can mark images as done beforehand or meanwhile. The source and the
 * images are called without g_lock held, so slow work there does not block the owner's queries.
 */
#include "viewer/cine/cardio_prep_images.h"

#include <cstdio>
#include <mutex>

#include "platform/base/debug.h"
#include "platform/com/activation.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "viewer/cine/frame_cache.h"

void ICardioPrepSource::HandOver(ICineFrameSeries* series) { StartFrameCache(series, true); }

namespace {

std::mutex g_lock;  // the sets, the current instance and the stop event
// The instance constructed last; null once that one is destroyed.
CCardioPrepImages* g_current = nullptr;

}  // namespace

// What the thread uses: it holds its own reference, so a thread left running after the
// owner's wait touches nothing freed.
struct CCardioPrepImages::SShared {
  ICardioPrepSource* source = nullptr;
  std::set<ICardioPrepImage*> prepared;
  std::set<ICineFrameSeries*> handedOver;
  std::vector<ICineFrameSeries*> handedOrder;
  plat::Event stop{true, false};
  bool idle = false;
  int passes = 0;
  plat::Thread thread;
  std::shared_ptr<SShared> self;  // the thread's reference while it runs

  bool Stopping() {
    std::lock_guard<std::mutex> hold(g_lock);
    return stop.Wait(0) == WAIT_OBJECT_0;
  }

  // Scans under the document lock but builds the bitmap after releasing it. The break leaves only
  // the image loop, so with several unprepared series the candidate comes from the last one. If
  // the lock is not obtained, the pass ends as idle.
  void Pass() {
    ICardioPrepImage* candidate = nullptr;
    if (source->LockDocuments(10000)) {
      for (ICineFrameSeries* series : source->GetSeries()) {
        {
          std::lock_guard<std::mutex> hold(g_lock);
          // A series goes to the frame cache once; later passes skip it.
          if (handedOver.count(series)) continue;
        }
        const std::vector<ICardioPrepImage*> images = source->GetImages(series);
        bool notReady = false;
        for (ICardioPrepImage* image : images) {
          // A null entry counts as not loaded and holds back the whole series.
          if (!image || !image->IsReady()) {
            notReady = true;
            continue;
          }
          bool known;
          {
            std::lock_guard<std::mutex> hold(g_lock);
            known = prepared.count(image) != 0;
          }
          if (!known && image->CanPrepare()) {
            candidate = image;
            break;
          }
        }
        // A single-image series is never a movie.
        if (!notReady && images.size() > 1 && source->IsPlayableSeries(series)) {
          {
            std::lock_guard<std::mutex> hold(g_lock);
            handedOver.insert(series);
            handedOrder.push_back(series);
          }
          source->HandOver(series);
        }
      }
      source->UnlockDocuments();
    }
    // A stop during the scan is noticed here, before the costly bitmap work.
    if (Stopping()) return;
    if (candidate) {
      {
        std::lock_guard<std::mutex> hold(g_lock);
        // Marked before the build, so an image is not tried a second time whatever the outcome.
        prepared.insert(candidate);
      }
      char text[64];
      std::snprintf(text, sizeof text, "Prepping image: %p\n", static_cast<void*>(candidate));
      plat::DebugOutput(text);
      candidate->PrepareBitmap();
      idle = false;
    } else {
      idle = true;
      // Waiting on the stop event instead of sleeping spaces out the idle scans and still lets
      // Stop take effect at once.
      stop.Wait(100);
    }
  }

  static DWORD Body(void* argument) {
    auto* shared = static_cast<SShared*>(argument);
    std::shared_ptr<SShared> keep;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      // Takes the reference over from the block, which ends the cycle of the block pointing to
      // itself. From here the local variable keeps the state alive.
      keep.swap(shared->self);
    }
    CoInitialize(nullptr);
    plat::SetCurrentThreadPriority(plat::kPriorityLowest);
    while (!keep->Stopping()) {
      keep->Pass();
      // Held for the increment only; Stopping locks the same non-recursive mutex on the next
      // round.
      std::lock_guard<std::mutex> hold(g_lock);
      ++keep->passes;
    }
    CoUninitialize();
    return 0;
  }
};

CCardioPrepImages::CCardioPrepImages(ICardioPrepSource* source) : m_shared(std::make_shared<SShared>()) {
  m_shared->source = source;
  std::lock_guard<std::mutex> hold(g_lock);
  g_current = this;
  m_shared->stop.Reset();
}

CCardioPrepImages::~CCardioPrepImages() {
  std::lock_guard<std::mutex> hold(g_lock);
  // A newer instance may have replaced this one and must stay current. The thread is not signalled
  // here; that is the job of Stop.
  if (g_current == this) g_current = nullptr;
}

CCardioPrepImages* CCardioPrepImages::Current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_current;
}

bool CCardioPrepImages::Start() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Set before the thread is created, since Body may run before Create returns.
    m_shared->self = m_shared;
  }
  if (m_shared->thread.Create(&SShared::Body, m_shared.get())) {
    m_shared->thread.SetName("CCardioPrepImages");
    return true;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  // Body never ran to take the reference, so the cycle must be broken here or the block would
  // never be freed.
  m_shared->self.reset();
  return false;
}

void CCardioPrepImages::Stop() {
  std::lock_guard<std::mutex> hold(g_lock);
  m_shared->stop.Set();
}

bool CCardioPrepImages::WaitForEnd(std::uint32_t milliseconds) {
  // An id of 0 means there is no thread to wait for.
  if (m_shared->thread.Id() == 0) return true;
  if (m_shared->thread.Wait(milliseconds) == WAIT_OBJECT_0) return true;
  plat::DebugOutput("CCardioPrepImages: the thread did not end within the wait; left to end by itself\n");
  return false;
}

void CCardioPrepImages::ExcludeImages(const std::vector<ICardioPrepImage*>& images) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Counting them as prepared makes Pass skip their bitmaps; their series can still be handed
  // over.
  for (ICardioPrepImage* image : images)
    if (image) m_shared->prepared.insert(image);
}

bool CCardioPrepImages::IsIdle() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return m_shared->idle;
}

int CCardioPrepImages::GetPasses() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return m_shared->passes;
}

std::vector<ICineFrameSeries*> CCardioPrepImages::GetHandedOver() const {
  std::lock_guard<std::mutex> hold(g_lock);
  // Returned as a copy, in the order of handing over, which the set alone would not keep.
  return m_shared->handedOrder;
}
