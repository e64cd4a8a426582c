/*
 * Fills 16-bit view surfaces with background or with samples carried over from an earlier surface,
 * and keeps a list of changed rectangles. Regions are in composition coordinates, and a sample's
 * place in memory follows from subtracting the origin of the region its buffer describes.
 * initialise_surface fetches the sample pointers through get_buf, moves the shared part, then
 * paints the rest. The region list trims overlaps as rectangles arrive, and is later drained by
 * size or by merging neighbours.
 */
#include "tessal/compositor/compositor_buf.h"

#include <cstring>

zor_compositor_buf16::~zor_compositor_buf16() {
  delete[] samples;
  delete[] float_samples;
}

bool zor_compositor_buf16::set_read_zavazu(bool read_zavazu_required) {
  read_zavazu = read_zavazu_required;
  return true;
}

void zor_compositor_buf16::prepare_zavazu(bool rw) {
  zavazu_prepared = true;
  read_write = rw;
}

// read_write is tested first, so a plain fetch does not downgrade a buffer already prepared for
// read-write use. The result is null while samples is unset.
std::uint16_t* zor_compositor_buf16::get_buf(int& gap) {
  if (!read_write) prepare_zavazu(false);
  gap = row_gap;
  return samples;
}

namespace {

// Two samples at a time, one 32-bit store of the background in both halves.
void Fill(std::uint16_t* dst, std::int64_t count, std::uint16_t background) {
  if (count <= 0) return;
  const std::uint32_t pair = (static_cast<std::uint32_t>(background) << 16) | background;
  std::int64_t i = 0;
  // One single sample brings a 2-byte-aligned pointer to a 4-byte boundary. With count 5 this
  // gives one sample and two pairs; from an aligned address, two pairs and then the trailing
  // sample.
  if ((reinterpret_cast<std::uintptr_t>(dst) & 3) != 0) dst[i++] = background;
  for (; i + 1 < count; i += 2) std::memcpy(dst + i, &pair, sizeof pair);
  if (i < count) dst[i] = background;
}

void FillRegion(std::uint16_t* base, int gap, const zor_dims& within, const zor_dims& part,
                std::uint16_t background) {
  if (part.is_empty()) return;
  for (int r = 0; r < part.size.y; ++r)
    Fill(base + static_cast<std::int64_t>(part.pos.y - within.pos.y + r) * gap +
             (part.pos.x - within.pos.x),
         part.size.x, background);
}

}  // namespace

void initialise_surface(zor_compositor_buf16* buf, const zor_dims& region,
                        zor_compositor_buf16* old_buf, const zor_dims& old_region,
                        std::uint16_t background, bool skip_erase) {
  if (buf == nullptr) return;
  int gap = 0;
  std::uint16_t* dst = buf->get_buf(gap);
  if (dst == nullptr) return;
  const zor_dims inter = region & old_region;
  int old_gap = 0;
  std::uint16_t* src = old_buf != nullptr ? old_buf->get_buf(old_gap) : nullptr;
  if (src == nullptr || inter.is_empty()) {
    if (!skip_erase) FillRegion(dst, gap, region, region, background);
    return;
  }
  const zor_coords in_new = inter.pos - region.pos;  // offsets of the overlap in each buffer
  const zor_coords in_old = inter.pos - old_region.pos;
  // Rows in an order that never overwrites a source row still to be copied.
  const bool top_down = in_new.y < in_old.y;
  for (int k = 0; k < inter.size.y; ++k) {
    const int r = top_down ? k : inter.size.y - 1 - k;
    std::uint16_t* d = dst + static_cast<std::int64_t>(in_new.y + r) * gap;
    const std::uint16_t* s = src + static_cast<std::int64_t>(in_old.y + r) * old_gap + in_old.x;
    // With shared memory and equal row offsets, source and destination lie in the same row and can
    // overlap, hence memmove.
    std::memmove(d + in_new.x, s, static_cast<std::size_t>(inter.size.x) * 2);
    if (!skip_erase) {
      Fill(d, in_new.x, background);
      Fill(d + in_new.x + inter.size.x, region.size.x - in_new.x - inter.size.x, background);
    }
  }
  // These strips wait for the row loop to end, because in shared memory they can still hold source
  // rows. Moving a 100-row view from row 0 to row 10 copies buffer rows 10-99 to 0-89; rows 90-99,
  // painted here, were among the sources.
  if (!skip_erase) {
    FillRegion(dst, gap, region, zor_dims(region.pos.y, region.pos.x, in_new.y, region.size.x),
               background);
    FillRegion(dst, gap, region,
               zor_dims(inter.bottom(), region.pos.x, region.bottom() - inter.bottom(), region.size.x),
               background);
  }
}

void kdrc_pending_regions16::add_region(zor_dims g) {
  if (g.is_empty()) return;
  for (std::size_t i = 0; i < list_.size();) {
    zor_dims& n = list_[i];
    const zor_dims x = g & n;
    if (x.is_empty()) {
      ++i;
      continue;
    }
    if (x == g) return;  // already listed
    if (x == n) {
      // i stays put, since the erase moves the next region into this slot.
      list_.erase(list_.begin() + static_cast<long>(i));
      continue;
    }
    // An overlap that spans a full side can be cut off and still leave a rectangle; g is trimmed
    // by preference, otherwise n. For g on rows 0-9 and n on rows -5 to 4 with equal columns, g
    // shrinks to rows 5-9. A corner overlap fits no case, and both regions stay listed.
    if (x.pos.x == g.pos.x && x.size.x == g.size.x && (x.pos.y == g.pos.y || x.bottom() == g.bottom())) {
      if (x.pos.y == g.pos.y) g = zor_dims(x.bottom(), g.pos.x, g.bottom() - x.bottom(), g.size.x);
      else g.size.y = x.pos.y - g.pos.y;
    } else if (x.pos.y == g.pos.y && x.size.y == g.size.y &&
               (x.pos.x == g.pos.x || x.right() == g.right())) {
      if (x.pos.x == g.pos.x) g = zor_dims(g.pos.y, x.right(), g.size.y, g.right() - x.right());
      else g.size.x = x.pos.x - g.pos.x;
    } else if (x.pos.x == n.pos.x && x.size.x == n.size.x &&
               (x.pos.y == n.pos.y || x.bottom() == n.bottom())) {
      if (x.pos.y == n.pos.y) n = zor_dims(x.bottom(), n.pos.x, n.bottom() - x.bottom(), n.size.x);
      else n.size.y = x.pos.y - n.pos.y;
    } else if (x.pos.y == n.pos.y && x.size.y == n.size.y &&
               (x.pos.x == n.pos.x || x.right() == n.right())) {
      if (x.pos.x == n.pos.x) n = zor_dims(n.pos.y, x.right(), n.size.y, n.right() - x.right());
      else n.size.x = x.pos.x - n.pos.x;
    }
    ++i;
  }
  list_.insert(list_.begin(), g);
}

void kdrc_pending_regions16::clip_to(const zor_dims& view) {
  std::vector<zor_dims> kept;
  for (const zor_dims& r : list_) {
    const zor_dims c = r & view;
    if (!c.is_empty()) kept.push_back(c);
  }
  list_.swap(kept);
}

void kdrc_pending_regions16::adjust_for_stream(const zor_uncovered_source& stream) {
  std::vector<zor_dims> old;
  old.swap(list_);
  for (const zor_dims& g : old) {
    // Six is the most uncovered_parts may return. Re-adding at the head reverses the order of the
    // list.
    zor_dims parts[6];
    const int n = stream.uncovered_parts(g, parts);
    for (int i = 0; i < n; ++i) add_region(parts[i]);
  }
}

bool kdrc_pending_regions16::take_largest(zor_dims& out) {
  if (list_.empty()) return false;
  std::size_t best = 0;
  for (std::size_t i = 1; i < list_.size(); ++i)
    if (list_[i].area() > list_[best].area()) best = i;
  out = list_[best];
  list_.erase(list_.begin() + static_cast<long>(best));
  return true;
}

bool kdrc_pending_regions16::take_aggregated(zor_dims& merged, zor_dims& taken, std::int64_t& area,
                                             float threshold) {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const zor_dims& n = list_[i];
    const zor_dims b = merged.bounding(n);
    if (static_cast<float>(b.area()) * threshold <= static_cast<float>(area + n.area())) {
      // n refers into list_, so it is read in full before the erase. area is the caller's running
      // sum, not the area of merged: two adjoining 100x100 regions have bounds and sum of 20000
      // and pass at threshold 0.8; with a gap of 100 between them, 30000 x 0.8 = 24000 exceeds
      // 20000.
      taken = n;
      area += n.area();
      merged = b;
      list_.erase(list_.begin() + static_cast<long>(i));
      return true;
    }
  }
  taken = zor_dims();
  return false;
}
