// The compositor's 16-bit view buffers, surface initialisation and the list of changed
// regions still to be reported.
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/compositor/compositor_types.h"

// A buffer of unsigned 16-bit samples, one per pixel, row-major. It describes a region of the
// composition (held by the compositor): composition sample (r, c) lies at
// (r - origin row) x row gap + (c - origin column).
class zor_compositor_buf16 {
 public:
  zor_compositor_buf16() = default;
  virtual ~zor_compositor_buf16();
  zor_compositor_buf16(const zor_compositor_buf16&) = delete;
  zor_compositor_buf16& operator=(const zor_compositor_buf16&) = delete;

  // Always possible: sets the read flag and returns true.
  virtual bool set_read_zavazu(bool read_zavazu_required);
  virtual void prepare_zavazu(bool read_write);

  // Prepares read-only use unless read-write use was prepared, and returns the samples.
  std::uint16_t* get_buf(int& row_gap);

  int alloc_rows = 0, alloc_cols = 0;
  bool owned = false;
  bool read_zavazu = false;
  bool zavazu_prepared = false;
  bool read_write = false;
  std::uint16_t* samples = nullptr;  // owned by the buffer (new[])
  float* float_samples = nullptr;    // never present here; freed with the buffer
  int row_gap = 0;
};

// Fills `region` of `buf` with the background, copying the part it shares with `old_region`
// from `old_buf` (which may be the same memory) first. With skip_erase only the copy is done.
void initialise_surface(zor_compositor_buf16* buf, const zor_dims& region,
                        zor_compositor_buf16* old_buf, const zor_dims& old_region,
                        std::uint16_t background, bool skip_erase);

// Anything that names the parts of a region it will not itself report as newly rendered.
class zor_uncovered_source {
 public:
  virtual ~zor_uncovered_source() = default;
  // Up to six regions into `out`; returns their count.
  virtual int uncovered_parts(const zor_dims& region, zor_dims out[6]) const = 0;
};

// Regions of the view that changed and must still be reported, newest first.
class kdrc_pending_regions16 {
 public:
  void add_region(zor_dims region);
  void clip_to(const zor_dims& view);
  void adjust_for_stream(const zor_uncovered_source& stream);
  // Removes the region of largest area (ties: the nearer the head).
  bool take_largest(zor_dims& out);
  // Merges the first region N for which area(bounding(M, N)) x threshold <= area + area(N).
  bool take_aggregated(zor_dims& merged, zor_dims& taken, std::int64_t& area, float threshold);
  void clear() { list_.clear(); }
  bool empty() const { return list_.empty(); }
  const std::vector<zor_dims>& regions() const { return list_; }  // head first

 private:
  std::vector<zor_dims> list_;  // index 0 is the head
};
