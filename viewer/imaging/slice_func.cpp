/*
 * Does the slice work that does not depend on the pixel type: timing zooms, managing the zoom
 * buffer's memory, building palette tables and splitting row work over threads. A zoom sets the
 * sizes, runs the virtual buffer fill and files the elapsed ticks under those sizes; the release
 * methods later read the average to decide whether to free the buffer. The buffer's bytes and pins
 * are kept in step with the process-wide chunk set under that set's mutex. Timings and the band
 * pool are also shared by the whole process and have locks of their own.
 */
#include "viewer/imaging/slice_func.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "viewer/core/debug_trace.h"
#include "viewer/imaging/basic_lut.h"
#include "viewer/foundation/sharable.h"
#include "viewer/imaging/slice_funct.h"
#include "viewer/imaging/zoom.h"

// ---- zoom timing ----

namespace {

using SizeKey = std::pair<int, int>;
struct STiming {
  std::int64_t ticks = 0;
  std::int32_t count = 0;
};

// Outer key is the source size, inner key the output size, both as width and height. The mutex
// guards the maps and the totals inside them.
struct SZoomTimes {
  std::mutex mutex;
  std::map<SizeKey, std::map<SizeKey, STiming>> times;
};

SZoomTimes& ZoomTimes() {
  static SZoomTimes* times = new SZoomTimes;  // lives for the whole process
  return *times;
}

// Starts true, so the first slice function destroyed writes the report; storing true again arms it
// for one more.
std::atomic<bool> g_zoomReportPending{true};

}  // namespace

void RecordZoomTime(int srcWidth, int srcHeight, int outWidth, int outHeight, std::int64_t ticks) {
  SZoomTimes& z = ZoomTimes();
  std::lock_guard<std::mutex> lock(z.mutex);
  // Indexing creates a zeroed entry for a size pair seen for the first time, so the additions
  // below need no special case.
  STiming& t = z.times[{srcWidth, srcHeight}][{outWidth, outHeight}];
  t.ticks += ticks;
  t.count += 1;
}

void WriteZoomStatistics() {
  DebugTrace(L"\n******* ZOOM STATISTICS *******\n\n");
  SZoomTimes& z = ZoomTimes();
  const double frequency = static_cast<double>(plat::PerfFrequency());
  {
    // The lock is held while tracing, so a zoom finishing on another thread waits here to record
    // its time.
    std::lock_guard<std::mutex> lock(z.mutex);
    for (const auto& [src, outputs] : z.times) {
      for (const auto& [out, t] : outputs) {
        // GetAverageZoomTime can leave entries with a count of 0 by looking up untimed sizes; they
        // would divide by zero here.
        if (t.count == 0) continue;
        const double ms = static_cast<double>(t.ticks) / frequency / t.count * 1000.0;
        DebugTrace(L"\t%d*%d -> %d*%d, time %.1f msec/zoom, cnt %d\n", src.first, src.second,
                   out.first, out.second, ms, t.count);
      }
    }
  }
  DebugTrace(L"\n***** END ZOOM STATISTICS *****\n\n");
}

bool SliceFunc::IsZoomReportPending() {
  return g_zoomReportPending.load();
}
void SliceFunc::SetZoomReportPending(bool pending) {
  g_zoomReportPending.store(pending);
}

double SliceFunc::GetAverageZoomTime() const {
  SZoomTimes& z = ZoomTimes();
  std::lock_guard<std::mutex> lock(z.mutex);
  const STiming& t = z.times[{m_pZoom->GetSourceWidth(), m_pZoom->GetSourceHeight()}]
                            [{m_pZoom->GetOutputWidth(), m_pZoom->GetOutputHeight()}];
  // For an untimed size pair, 1000 ms lies above the limits of both release methods, so they keep
  // the buffer.
  if (t.count == 0) return 1000.0;
  // Ticks over frequency gives seconds, then per zoom, then milliseconds: 30000 ticks at 10000000
  // per second over 3 zooms is 1 ms.
  return static_cast<double>(t.ticks) / static_cast<double>(plat::PerfFrequency()) / t.count *
         1000.0;
}

// ---- zoom data ----

SZoomData::SZoomData(CSliceModel* source) : CSliceDataChunk(source), m_pSource(source) {
  SChunkSet& set = SChunkSet::Instance();
  std::lock_guard<std::recursive_mutex> lock(set.Mutex());
  set.Insert(this);
  m_bInSet = true;
}

SZoomData::~SZoomData() {
  SChunkSet& set = SChunkSet::Instance();
  std::lock_guard<std::recursive_mutex> lock(set.Mutex());
  // A pinned chunk has already left the set, so the flag prevents a second removal.
  if (m_bInSet) set.Remove(this);
  m_bInSet = false;
  // The size has to be read before the block is freed, because the set's total must drop by what
  // was counted for it.
  set.AddBytes(-static_cast<std::int64_t>(GetSize()), kChunkKind);
  Unmap();
  CMappedMemory::Free();
}

void SZoomData::Unmap() {
  m_pView.reset();
}

unsigned char* SZoomData::GetMappedData() const {
  return m_pView ? m_pView->GetData() : nullptr;
}

bool SZoomData::Allocate(std::size_t size, bool heap) {
  SChunkSet& set = SChunkSet::Instance();
  set.Trim();
  std::lock_guard<std::recursive_mutex> lock(set.Mutex());
  const std::int64_t before = static_cast<std::int64_t>(GetSize());
  // The view maps the old block, so it must go before that block is replaced. An unchanged size
  // and heap kind keeps the mapping.
  if (static_cast<std::size_t>(before) != size || IsHeap() != heap) Unmap();
  const bool ok = CMappedMemory::Allocate(size, heap);
  if (ok && !m_pView) m_pView = std::make_unique<CMappedMemoryView>(*this);
  // A block of the same size is kept; one of another size replaces the old block.
  set.AddBytes(static_cast<std::int64_t>(GetSize()) - before, kChunkKind);
  return ok;
}

void SZoomData::Free() {
  SChunkSet& set = SChunkSet::Instance();
  std::lock_guard<std::recursive_mutex> lock(set.Mutex());
  // The mutex is recursive, so this also works when the calling thread already holds it. The bytes
  // are taken off before the block goes, and the view is dropped before the memory it maps.
  set.AddBytes(-static_cast<std::int64_t>(GetSize()), kChunkKind);
  Unmap();
  CMappedMemory::Free();
}

std::int64_t SZoomData::GetSizeInBytes() const {
  return static_cast<std::int64_t>(GetSize());
}

bool SZoomData::MayBeEvicted(std::int64_t) const {
  return GetSize() != 0;
}

void SZoomData::FreeChunk() {
  Free();
}

bool SZoomData::InUse() const {
  const SSliceStateRecord* state = m_pSource != nullptr ? m_pSource->GetStateRecord() : nullptr;
  return state == nullptr || (state->flags.load() & SSliceStateRecord::kKeepZoomBuffer) == 0;
}

void SZoomData::Pin() {
  SChunkSet& set = SChunkSet::Instance();
  std::lock_guard<std::recursive_mutex> lock(set.Mutex());
  // Pins nest: only the step from 0 to 1 removes the chunk, and later pins just count. Each Pin
  // needs one matching Unpin.
  if (m_nPins++ == 0 && m_bInSet) {
    set.Remove(this);
    m_bInSet = false;
  }
}

void SZoomData::Unpin() {
  SChunkSet& set = SChunkSet::Instance();
  std::lock_guard<std::recursive_mutex> lock(set.Mutex());
  if (--m_nPins == 0 && !m_bInSet) {
    // The stamp is renewed before the insert, so the chunk enters the set as freshly used.
    Touch();
    set.Insert(this);
    m_bInSet = true;
  }
}

// The pin is a base class, so it is taken before the address is read and dropped after the rest of
// the view is destroyed. The address is null when the buffer has no memory.
SliceFunc::SZoomDataView::SZoomDataView(SZoomData& data) : SZoomPin(data) {
  m_pData = data.GetMappedData();
  m_pMemory = &data;
}

// ---- the slice function base ----

SliceFunc::SliceFunc(CSliceModel* source, const SSlicePixelInfo* info, CZoom* zoom,
                     cfc::sharable* keeper)
    : m_pSource(source),
      m_pInfo(info),
      m_pZoom(zoom),
      m_nValueSpan(info->minValue + info->maxValue),
      m_bPrimitivesReady(true),
      m_nUpperCleanThreshold(static_cast<std::int32_t>(info->maxValue * 1.1)),
      m_nLowerCleanThreshold(static_cast<std::int32_t>(info->minValue * 1.1)),
      m_pKeeper(keeper) {
  // The nothrow form yields null when memory runs out, and the ownership flag records whether
  // there is something to delete.
  m_pZoomData = new (std::nothrow) SZoomData(source);
  m_bOwnsZoomData = m_pZoomData != nullptr;
  // This reference keeps the keeper alive for as long as the slice function exists; the destructor
  // gives it back.
  if (m_pKeeper != nullptr) m_pKeeper->AddRef();
}

SliceFunc::~SliceFunc() {
  if (m_pKeeper != nullptr) m_pKeeper->Release();
  if (m_bOwnsZoomData) delete m_pZoomData;
  m_pZoomData = nullptr;
  // The exchange reads and clears the flag in one step, so of several destructors running at once
  // only one writes the report.
  if (g_zoomReportPending.exchange(false)) WriteZoomStatistics();
}

void SliceFunc::Zoom(int outLeft, int outTop, int outRight, int outBottom, int srcLeft, int srcTop,
                     int srcRight, int srcBottom) {
  const std::int64_t start = plat::PerfCounter();
  // Sizes and rectangles must be in place before ZoomBuffer, which takes no arguments and has to
  // find them in the members.
  m_pZoom->SetSourceSize(srcRight - srcLeft, srcBottom - srcTop);
  m_pZoom->SetOutputSize(outRight - outLeft, outBottom - outTop);
  m_outputRect = {outLeft, outTop, outRight, outBottom};
  m_sourceRect = {srcLeft, srcTop, srcRight, srcBottom};
  ZoomBuffer();
  const std::int64_t end = plat::PerfCounter();
  // The key uses the sizes the zoom object reports, the same ones GetAverageZoomTime looks up.
  RecordZoomTime(m_pZoom->GetSourceWidth(), m_pZoom->GetSourceHeight(), m_pZoom->GetOutputWidth(),
                 m_pZoom->GetOutputHeight(), end - start);
}

void SliceFunc::ReleaseZoomBufferIfFast() {
  if (GetAverageZoomTime() < 10.0) FreeZoomBuffer();
}

void SliceFunc::ReleaseZoomBufferIfIdle() {
  SSliceStateRecord* state = m_pSource != nullptr ? m_pSource->GetStateRecord() : nullptr;
  // The buffer stays when there is no state record, while the hold count is not 0, or while the
  // keep flag is set.
  if (state == nullptr || state->hold.load() != 0 ||
      (state->flags.load() & SSliceStateRecord::kKeepZoomBuffer) != 0) {
    return;
  }
  if (GetAverageZoomTime() < 15.0) FreeZoomBuffer();
}

// ---- palette tables ----

void SliceFunc::RebuildPaletteTable(int low, int high, PaletteTable& table, const CBasicLUT* lut,
                                    bool fullByteRange, bool invert) {
  int n;
  int first;
  int last;
  int base;
  // The full byte range wins over a lookup table. The base is the value stored at position 0: with
  // a lowest value of -1024, value 0 sits at position 1024.
  if (fullByteRange) {
    n = 256;
    first = 0;
    last = 255;
    base = 0;
  } else if (lut != nullptr) {
    n = 1 << std::clamp(lut->GetBitsPerEntry(), 0, 16);
    first = 0;
    last = n - 1;
    base = 0;
  } else {
    n = m_pInfo->valueCount;
    first = m_pInfo->minValue;
    last = m_pInfo->maxValue;
    base = m_pInfo->minValue;
  }
  if (n < 0) n = 0;
  table.resize(static_cast<std::size_t>(n), 0);
  // Positions outside the table are not written (a description whose range exceeds its
  // value count).
  first = std::max(first, base);
  last = std::min(last, base + n - 1);
  if (first > last) return;

  const std::uint8_t below = invert ? 255 : 0;
  const std::uint8_t above = invert ? 0 : 255;
  // Taken in 64 bits because high - low can overflow an int. A width of 0 or less leaves no ramp,
  // only a step just above low.
  const std::int64_t width = static_cast<std::int64_t>(high) - low;
  std::uint8_t* out = table.data();
  // Values up to low: below-level; from low + width on: above-level; the ramp between.
  const std::int64_t rampFirst = std::max<std::int64_t>(first, static_cast<std::int64_t>(low) + 1);
  const std::int64_t rampEnd = width > 0
                                   ? std::min<std::int64_t>(static_cast<std::int64_t>(last) + 1,
                                                            static_cast<std::int64_t>(low) + width)
                                   : rampFirst;
  const std::int64_t belowEnd = std::min<std::int64_t>(static_cast<std::int64_t>(last) + 1,
                                                       static_cast<std::int64_t>(low) + 1);
  if (belowEnd > first) std::memset(out + (first - base), below, belowEnd - first);
  std::int64_t v = rampFirst;
  if (rampEnd > rampFirst) {
    // q = (d * 256) / width, stepped without a division per value.
    std::int64_t d = v - low;
    // For low 100 and high 200, value 101 gives 256 / 100 = 2, 150 gives 128 and 199 gives 253;
    // value 200 already belongs to the upper fill.
    std::int64_t q = d * 256 / width;
    std::int64_t rem = d * 256 - q * width;
    for (; v < rampEnd; ++v) {
      const std::uint8_t g = static_cast<std::uint8_t>(q);
      out[v - base] = invert ? static_cast<std::uint8_t>(255 - g) : g;
      rem += 256;
      // Carries the remainder as in long division: from 2 rest 56, adding 256 makes 312, so q
      // becomes 5 with rest 12, which equals 512 / 100. A narrow width needs several turns.
      while (rem >= width) {
        rem -= width;
        ++q;
      }
    }
  }
  // Continues where the ramp stopped, or at the first value above low when there was no ramp.
  const std::int64_t aboveFirst = std::max<std::int64_t>(v, first);
  if (aboveFirst <= last) std::memset(out + (aboveFirst - base), above, last + 1 - aboveFirst);
}

bool SliceFunc::RebuildPaletteTableForSigmoid(int minPix, int maxPix, PaletteTable& table,
                                              bool invert) {
  // Equal limits would make the width 0, which the exponent divides by.
  if (minPix >= maxPix) {
    DebugTrace(
        L"\nERRORRRR: SliceFunc::RebuildPaletteTableForSigmoid() Un-expected min/max pix "
        L"valuse for computing WL & WC. max_pix=%d, min_pix=%d",
        maxPix, minPix);
    return false;
  }
  const int n = m_pInfo->valueCount;
  if (n <= 0) return false;
  const double ww = static_cast<double>(maxPix) - static_cast<double>(minPix);
  const double wc = static_cast<double>(minPix + maxPix) * 0.5;
  const int top = n - 1;
  const int minValue = m_pInfo->minValue;
  // The sigmoid position of a table position; it never falls as the position grows.
  auto position = [&](int i) {
    const double x = static_cast<double>(minValue) + i;
    // The curve passes half of top at the centre. With limits 100 and 300, lowest value 0 and 4096
    // values, value 200 gives position 2047 and value 300 gives 3606.
    const double e = std::exp((x - wc) * -4.0 / ww);
    const double s = static_cast<double>(static_cast<std::int32_t>(top / (e + 1.0)));
    if (!(s > 0.0)) return 0;
    if (s > top) return top;
    return static_cast<int>(s);
  };
  // The first position whose value reaches `target`, by bisection over [lo, hi).
  auto firstReaching = [&](int lo, int hi, int target) {
    // Relies on positions that never fall. Returns hi when none reaches the target, so a curve
    // that stays at 0 puts the start of the rise at n.
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (position(mid) >= target) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };

  PaletteTable ramp;
  // The linear ramp over the whole value range turns a curve position into a grey level. Inversion
  // is already in it and must not be applied again.
  RebuildPaletteTable(m_pInfo->minValue, m_pInfo->maxValue, ramp, nullptr, false, invert);
  if (ramp.size() != static_cast<std::size_t>(n)) return false;

  table.resize(static_cast<std::size_t>(n), 0);
  // Outside the steep middle the positions are constant: bisection finds where it starts
  // and ends, and only the middle is evaluated.
  const int lastValue = position(top);
  const int riseStart = firstReaching(0, n, 1);
  const int plateau = firstReaching(riseStart, n, lastValue);
  std::memset(table.data(), ramp[static_cast<std::size_t>(position(0))],
              static_cast<std::size_t>(riseStart));
  for (int i = riseStart; i < plateau; ++i) table[i] = ramp[static_cast<std::size_t>(position(i))];
  std::memset(table.data() + plateau, ramp[static_cast<std::size_t>(lastValue)],
              static_cast<std::size_t>(n - plateau));
  DebugTrace(L"\nSIGMOID Palette Table: WW = %1.0f, WC = %1.0f\n", ww, wc);
  return true;
}

// ---- statistics helper ----

double GetStandardDeviation(const SRegionStatistics& stats) {
  if (stats.count == 0) return 0.0;
  // Mean square minus squared mean: values 2 and 4 give (20 - 36 / 2) / 2 = 1. Rounding can push
  // equal values slightly below zero, hence the test before the root.
  const double v = (stats.sumSquares - stats.sum * stats.sum / stats.count) / stats.count;
  return v > 0.0 ? std::sqrt(v) : 0.0;
}

// ---- row bands ----

namespace {

class CBandPool {
 public:
  static CBandPool& Instance() {
    static CBandPool pool;
    return pool;
  }

  CBandPool() {
    const unsigned hw = std::thread::hardware_concurrency();
    // The calling thread takes bands too, so at most three workers are started, and none when one
    // or an unknown number of hardware threads is reported.
    const int workers = hw > 1 ? static_cast<int>(std::min(3u, hw - 1)) : 0;
    for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { Serve(); });
  }

  ~CBandPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  int Workers() const { return static_cast<int>(m_threads.size()); }

  // Runs one job at a time and returns only after every worker has reported back, so the caller's
  // function object outlives its use. The work must not start another banded run, since the job
  // mutex is not recursive.
  void Run(int rows, const std::function<void(int, int)>& work) {
    std::lock_guard<std::mutex> job(m_jobMutex);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_work = &work;
      m_rows = rows;
      m_bands = static_cast<int>(m_threads.size()) + 1;
      m_next.store(0);
      m_pending = static_cast<int>(m_threads.size());
      // A new generation number is what releases the workers; since each one must check in, none
      // can miss a job or still be draining when the counter restarts.
      ++m_generation;
    }
    m_wake.notify_all();
    Drain(work, rows, m_bands);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_work = nullptr;
  }

 private:
  void Drain(const std::function<void(int, int)>& work, int rows, int bands) {
    // Each fetch_add hands out a band number once, so no two threads get the same rows and a fast
    // thread may take several.
    for (int b = m_next.fetch_add(1); b < bands; b = m_next.fetch_add(1)) {
      // Neighbouring bands share a boundary, leaving no gap: 10 rows in 4 bands become 0-2, 2-5,
      // 5-7 and 7-10, ends excluded.
      const int first = static_cast<int>(static_cast<std::int64_t>(rows) * b / bands);
      const int end = static_cast<int>(static_cast<std::int64_t>(rows) * (b + 1) / bands);
      if (first < end) work(first, end);
    }
  }

  void Serve() {
    std::uint64_t seen = 0;
    for (;;) {
      const std::function<void(int, int)>* work;
      int rows;
      int bands;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Comparing with the last generation seen ignores spurious wakes and catches a job posted
        // before this thread began waiting.
        m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
        if (m_stop) return;
        seen = m_generation;
        work = m_work;
        rows = m_rows;
        bands = m_bands;
      }
      Drain(*work, rows, bands);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_pending;
      }
      m_done.notify_all();
    }
  }

  std::mutex m_jobMutex;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::vector<std::thread> m_threads;
  const std::function<void(int, int)>* m_work = nullptr;
  int m_rows = 0;
  int m_bands = 0;
  std::atomic<int> m_next{0};
  int m_pending = 0;
  std::uint64_t m_generation = 0;
  bool m_stop = false;
};

// 4194304 pixels: a 2048 x 2048 area just reaches the limit and is split.
constexpr std::int64_t kBandedPixels = std::int64_t{1} << 22;

}  // namespace

// The work may run on several threads at once with separate row ranges, so it must not write
// shared data without its own protection. Small jobs run whole on the calling thread.
void RunRowBands(int rows, std::int64_t pixels, const std::function<void(int, int)>& work) {
  if (rows <= 0) return;
  if (pixels < kBandedPixels || rows < 8) {
    work(0, rows);
    return;
  }
  CBandPool& pool = CBandPool::Instance();
  if (pool.Workers() == 0) {
    work(0, rows);
    return;
  }
  pool.Run(rows, work);
}
