/*
 * Moves samples between byte buffers in memory and the kit's line buffers, in both directions. A
 * chooser picks a single-component class or one for three interleaved 8-bit components, by
 * precision when reading and by component count when writing. Rows may be handled in several
 * pieces, one per tile column, so each class keeps its unfinished rows in a list: find resumes a
 * started row, add begins one, and recycle takes it back once its full width is used. Samples in
 * line buffers are centred on zero and are either plain integers or fractions of the nominal
 * range, in fixed point or float.
 */
#include "tessal/codecs/j2k_image_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace zorkdu {

using kdu::kdu_byte;
using kdu::kdu_long;
using kdu::kdu_uint32;

namespace {

std::string Idx(int i) {
  return std::to_string(i);
}

// Raised when 16-bit lines meet samples wider than two bytes, or fixed-point lines meet a
// precision above KDU_FIX_POINT.
[[noreturn]] void HighDepth16() {
  kdu::kdu_raise_error("Cannot use 16-bit representation with high bit-depth data");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Row lists

image_line_buf* image_line_list::find(int idx, int x_tnum) {
  // A row matches when this component has taken exactly x_tnum pieces of it and has samples left.
  // New rows are appended, so the oldest match wins; with rows waiting for pieces 1, 1 and 0,
  // asking for 1 gives the first. Null tells the caller to start a new row.
  for (auto& line : in_use_)
    if (line->next_x_tnum[idx] == x_tnum && line->accessed[idx] < line->width) return line.get();
  return nullptr;
}

// Reuses a recycled row when there is one, so every field is set again here. The list holds
// pointers to the rows, so the returned pointer stays valid while other rows come and go, until
// this one is recycled.
image_line_buf* image_line_list::add(int width, int sample_bytes, int comps) {
  std::unique_ptr<image_line_buf> line;
  if (!free_.empty()) {
    line = std::move(free_.back());
    free_.pop_back();
  } else {
    line = std::make_unique<image_line_buf>();
  }
  line->width = width;
  line->sample_bytes = sample_bytes;
  line->comps = comps;
  // For RGB rows sample_bytes is 3, a whole pixel, so a width of 100 gives 300 bytes.
  line->bytes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(sample_bytes), 0);
  // One counter pair per component, since the three components of an RGB row advance
  // independently; single-component rows use index 0.
  for (int c = 0; c < 3; ++c) line->accessed[c] = line->next_x_tnum[c] = 0;
  in_use_.push_back(std::move(line));
  return in_use_.back().get();
}

// Hands the row to the free list, after which the caller must not use the pointer. A row that is
// not in use is ignored.
void image_line_list::recycle(image_line_buf* line) {
  for (auto it = in_use_.begin(); it != in_use_.end(); ++it) {
    if (it->get() != line) continue;
    // The row is moved out first, so the erase removes an empty slot and does not destroy the row.
    free_.push_back(std::move(*it));
    in_use_.erase(it);
    return;
  }
}

// Reads up to count bytes and returns how many there were: asking for 10 with 4 left gives 4, and
// the next call gives 0.
kdu_uint32 binary_istream::read(kdu_byte* out, kdu_uint32 count) {
  const kdu_uint32 n = std::min(count, size_ - position_);
  if (n > 0) std::memcpy(out, data_ + position_, n);
  position_ += n;
  last_ = n;
  return n;
}

// ---------------------------------------------------------------------------------------
// Raw reader

raw_in::raw_in(kdu::kdu_params& siz, int& next_comp_idx, const kdu_byte* data, kdu_uint32 size)
    : comp_idx_(next_comp_idx), data_(data), size_(size) {
  // comp_idx_ already holds the old value; this moves the caller's counter to the component of the
  // next reader.
  ++next_comp_idx;
  if (!siz.get("Sdims", comp_idx_, 0, 0, rows_) || !siz.get("Sdims", comp_idx_, 0, 1, cols_) ||
      !siz.get("Sprecision", comp_idx_, 0, 0, precision_) || rows_ <= 0 || cols_ <= 0 ||
      precision_ <= 0)
    kdu::kdu_raise_error(
        "To read a raw image from memory you must supply the image dimensions, sample "
        "precision and signed/unsigned property of component " +
        Idx(comp_idx_) +
        " using \"Sdims\", \"Sprecision\" and \"Ssigned\" (or \"Mprecision\" and \"Msigned\").");
  if (precision_ > 32)
    kdu::kdu_raise_error(
        "Current implementation does not support image sample bit-depths in excess of 32 bits!");
  siz.get("Ssigned", comp_idx_, 0, 0, is_signed_);
  // Rounds up to whole bytes: 8 bits take 1, 12 take 2, 17 take 3.
  sample_bytes_ = (precision_ + 7) / 8;
  num_unread_rows_ = rows_;
  // A null input counts as empty whatever size was passed, so the first get returns false.
  if (data_ == nullptr) size_ = 0;
}

raw_in::~raw_in() {
  // Both tests are needed: the unread count drops when a row is loaded, so the last row can be
  // partly used with the count already at 0.
  if (num_unread_rows_ > 0 || !lines_.empty())
    kdu::kdu_raise_warning("Not all rows of image component " + Idx(comp_idx_) + " were consumed!");
}

// Fills the line with the next piece of a row, as wide as the line itself. A new row is loaded
// only if no started row waits for this tile column. Returns false when the rows or the input
// bytes run out; a piece that would pass the end of the row throws.
bool raw_in::get(int, kdu::kdu_line_buf& line, int x_tnum) {
  image_line_buf* scan = lines_.find(0, x_tnum);
  if (scan == nullptr) {
    if (num_unread_rows_ == 0) return false;
    // Computed in 64 bits so that neither the product nor the comparison below can wrap. An
    // incomplete last row is not delivered.
    const kdu_long row_bytes = kdu_long{sample_bytes_} * cols_;
    if (kdu_long{size_} - position_ < row_bytes) return false;
    scan = lines_.add(cols_, sample_bytes_, 1);
    std::memcpy(scan->bytes.data(), data_ + position_, static_cast<std::size_t>(row_bytes));
    position_ += static_cast<kdu_uint32>(row_bytes);
    --num_unread_rows_;
  }
  const int width = line.get_width();
  if (width <= 0 || scan->accessed[0] + width > cols_)
    kdu::kdu_raise_error("A line asked of image component " + Idx(comp_idx_) +
                         " runs past the end of its row.");

  const int P = precision_, B = sample_bytes_;
  // 64-bit constants are needed because the shift reaches 32 at the highest precision.
  const kdu_long mask = (kdu_long{1} << P) - 1;
  const kdu_long half = kdu_long{1} << (P - 1);
  const kdu_byte* sp = scan->bytes.data() + static_cast<std::size_t>(scan->accessed[0]) * B;
  auto sample = [&](int x) -> kdu_long {
    const kdu_byte* s = sp + x * B;
    kdu_long v = 0;
    for (int b = 0; b < B; ++b) {
      const int shift = littlendian_ ? 8 * b : 8 * (B - 1 - b);
      v |= kdu_long{s[b]} << shift;
    }
    // Both kinds of sample end up centred on zero. Unsigned 12-bit 2100 becomes 2100 - 2048 = 52.
    // For signed samples, adding half and masking undoes the two's complement wrap: the 8-bit byte
    // 255 gives (255 + 128) & 255 = 127, then 127 - 128 = -1. The mask also drops unused bits
    // above the precision.
    return ((v + (is_signed_ ? half : 0)) & mask) - half;
  };
  if (kdu::kdu_sample16* d = line.get_buf16()) {
    if (B > 2) HighDepth16();
    if (line.is_absolute()) {
      for (int x = 0; x < width; ++x) d[x].ival = static_cast<kdu::kdu_int16>(sample(x));
    } else {
      if (P > kdu::KDU_FIX_POINT) HighDepth16();
      // Scales the sample to KDU_FIX_POINT bits. If that is 13, an 8-bit sample is multiplied by
      // 32, so 72 becomes 2304. Multiplying avoids shifting a negative value left.
      const int up = kdu::KDU_FIX_POINT - P;
      for (int x = 0; x < width; ++x)
        d[x].ival = static_cast<kdu::kdu_int16>(sample(x) * (1 << up));
    }
  } else {
    kdu::kdu_sample32* d32 = line.get_buf32();
    if (line.is_absolute()) {
      for (int x = 0; x < width; ++x) d32[x].ival = static_cast<kdu::kdu_int32>(sample(x));
    } else {
      // Maps the range to -0.5 up to just below 0.5: at 8 bits -128 gives -0.5 and 127 gives
      // 0.49609375.
      const double scale = std::ldexp(1.0, -P);
      for (int x = 0; x < width; ++x)
        d32[x].fval = static_cast<float>(static_cast<double>(sample(x)) * scale);
    }
  }
  scan->accessed[0] += width;
  ++scan->next_x_tnum[0];
  if (scan->accessed[0] == cols_) {
    // The piece count must be read before the row is recycled on the next line.
    num_tcols_ = scan->next_x_tnum[0];
    lines_.recycle(scan);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// RGB reader

ppm_in::ppm_in(const char* name, kdu::kdu_params& siz, int& next_comp_idx, const kdu_byte* data,
               kdu_uint32 size)
    : first_comp_idx_(next_comp_idx), stream_(data, data != nullptr ? size : 0) {
  if (data == nullptr)
    kdu::kdu_raise_error(std::string("Unable to open input image file, \"") +
                         (name != nullptr ? name : "") + "\".");
  int precision = 0;
  // image_in sends every precision above 23 here, but the dimensions are read only for exactly 24,
  // meaning three 8-bit samples per pixel.
  if (siz.get("Sprecision", first_comp_idx_, 0, 0, precision) && precision == 24) {
    siz.get("Sdims", first_comp_idx_, 0, 0, rows_);
    siz.get("Sdims", first_comp_idx_, 0, 1, cols_);
  }
  if (rows_ <= 0 || cols_ <= 0)
    kdu::kdu_raise_error(
        "To read an RGB image from memory you must supply \"Sprecision=24\" and the image "
        "dimensions through \"Sdims\" for component " +
        Idx(first_comp_idx_) + ".");
  // Replaces the single 24-bit description with three unsigned 8-bit components of the same size.
  // This has to follow the reads above, because it overwrites the very precision and dimensions
  // they looked up.
  for (int c = first_comp_idx_; c < first_comp_idx_ + 3; ++c) {
    siz.set("Sdims", c, 0, rows_);
    siz.set("Sdims", c, 1, cols_);
    siz.set("Ssigned", c, 0, false);
    siz.set("Sprecision", c, 0, 8);
  }
  next_comp_idx += 3;
  num_unread_rows_ = rows_;
}

ppm_in::~ppm_in() {
  if (num_unread_rows_ > 0 || !lines_.empty())
    kdu::kdu_raise_warning("Not all rows of image components " + Idx(first_comp_idx_) +
                           " through " + Idx(first_comp_idx_ + 2) + " were consumed!");
}

// Whichever component asks first loads the row; the other two then find the same row through their
// own counters, so the input advances once per three components.
bool ppm_in::get(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) {
  const int idx = comp_idx - first_comp_idx_;
  if (idx < 0 || idx > 2)
    kdu::kdu_raise_error("Image component " + Idx(comp_idx) + " is not one of this RGB image's.");
  image_line_buf* scan = lines_.find(idx, x_tnum);
  if (scan == nullptr) {
    if (num_unread_rows_ == 0) return false;
    const kdu_uint32 row_bytes = 3u * static_cast<kdu_uint32>(cols_);
    // A short input throws here, whereas raw_in::get returns false.
    if (stream_.remaining() < row_bytes)
      kdu::kdu_raise_error("Image file for components " + Idx(first_comp_idx_) + " through " +
                           Idx(first_comp_idx_ + 2) + " terminated prematurely!");
    scan = lines_.add(cols_, 3, 3);
    stream_.read(scan->bytes.data(), row_bytes);
    --num_unread_rows_;
  }
  const int width = line.get_width();
  if (width <= 0 || scan->accessed[idx] + width > cols_)
    kdu::kdu_raise_error("A line asked of image component " + Idx(comp_idx) +
                         " runs past the end of its row.");
  // Samples are interleaved, so the start is three bytes per sample already taken plus the
  // component's place in the pixel: component 1 with 10 samples taken starts at byte 31. The loops
  // then step by 3.
  const kdu_byte* sp = scan->bytes.data() + 3 * static_cast<std::size_t>(scan->accessed[idx]) + idx;
  if (kdu::kdu_sample16* d = line.get_buf16()) {
    // The factor 32 raises 8-bit samples to 13-bit fixed point: byte 200 gives 72 as an integer
    // and 2304 in fixed point.
    const int scale = line.is_absolute() ? 1 : 32;
    for (int x = 0; x < width; ++x)
      d[x].ival = static_cast<kdu::kdu_int16>((int{sp[3 * x]} - 128) * scale);
  } else {
    kdu::kdu_sample32* d32 = line.get_buf32();
    if (line.is_absolute()) {
      for (int x = 0; x < width; ++x) d32[x].ival = int{sp[3 * x]} - 128;
    } else {
      for (int x = 0; x < width; ++x) d32[x].fval = static_cast<float>(sp[3 * x]) / 256.0f - 0.5f;
    }
  }
  scan->accessed[idx] += width;
  ++scan->next_x_tnum[idx];
  // The row is kept until all three components have used its full width, so one component may run
  // ahead of the others by whole rows.
  if (scan->accessed[0] == cols_ && scan->accessed[1] == cols_ && scan->accessed[2] == cols_)
    lines_.recycle(scan);
  return true;
}

// ---------------------------------------------------------------------------------------
// Reader chooser

image_in::image_in(const char* name, kdu::kdu_params& siz, int& next_comp_idx, bool& vflip, bool,
                   const kdu_byte* data, kdu_uint32 size) {
  // Rows are taken in the order they are stored, so a flip is never asked of the caller.
  vflip = false;
  const std::string n = name != nullptr ? name : "";
  // A dot anywhere in the name counts as a file suffix and is refused. A name without one is
  // accepted, and the samples still come from memory.
  if (n.find('.') != std::string::npos)
    kdu::kdu_raise_error("Image file, \"" + n +
                         "\", does not have a recognized suffix.  Only "
                         "raw and RGB images held in memory can be read.");
  int precision = 0;
  // A missing precision leaves 0, which leads to raw_in, and its constructor raises the error.
  siz.get("Sprecision", next_comp_idx, 0, 0, precision);
  if (precision > 23)
    in_ = new ppm_in(n.c_str(), siz, next_comp_idx, data, size);
  else
    in_ = new raw_in(siz, next_comp_idx, data, size);
}

bool image_in::get(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) {
  return in_ != nullptr && in_->get(comp_idx, line, x_tnum);
}

// The pointer is cleared, so a second call does nothing and a later get returns false.
void image_in::destroy() {
  delete in_;
  in_ = nullptr;
}

// ---------------------------------------------------------------------------------------
// Writers

bool memory_image_out::write_bytes(const kdu_byte* bytes, kdu_uint32 count) {
  // False means no buffer, a full buffer or nothing to write. A count larger than the room left is
  // cut and still returns true; the writers avoid that case by sizing the buffer for a whole
  // number of rows.
  if (*buffer_ == nullptr || written_ >= *size_) return false;
  const kdu_uint32 n = std::min(count, *size_ - written_);
  if (n == 0) return false;
  std::memcpy(*buffer_ + written_, bytes, n);
  written_ += n;
  return true;
}

// Makes the buffer exactly the size needed, keeping one that already fits. The argument is wider
// than the stored size so that an image over 4 GiB is refused before the value is narrowed. A
// buffer passed in must come from new[] or be null, as it may be freed here.
void memory_image_out::SizeBuffer(unsigned long long needed) {
  if (needed > 0xFFFFFFFFull)
    kdu::kdu_raise_error("The decoded image needs " + std::to_string(needed) +
                         " bytes, more than a buffer in memory can hold.");
  const auto size = static_cast<kdu_uint32>(needed);
  if (*buffer_ != nullptr && *size_ == size) return;
  // Pointer and size are reset before the new allocation, so a failure leaves the owner with null
  // and 0 instead of a freed pointer it would delete again.
  delete[] * buffer_;
  *buffer_ = nullptr;
  *size_ = 0;
  *buffer_ = new (std::nothrow) kdu_byte[size == 0 ? 1 : size];
  // The nothrow form of new returns null on failure, which becomes a kit error here instead of
  // std::bad_alloc.
  if (*buffer_ == nullptr)
    kdu::kdu_raise_error("Could not allocate " + std::to_string(size) + " bytes\n");
  *size_ = size;
}

raw_out::raw_out(const kdu::kdu_image_dims& dims, int& next_comp_idx, kdu_byte** buffer,
                 kdu_uint32* size)
    : memory_image_out(buffer, size), comp_idx_(next_comp_idx) {
  ++next_comp_idx;
  rows_ = dims.get_height(comp_idx_);
  cols_ = dims.get_width(comp_idx_);
  precision_ = std::abs(dims.get_bit_depth(comp_idx_));
  is_signed_ = dims.get_signed(comp_idx_);
  if (rows_ <= 0 || cols_ <= 0 || precision_ <= 0 || precision_ > 32)
    kdu::kdu_raise_error("Image component " + Idx(comp_idx_) +
                         " has no samples or a precision above 32 bits.");
  sample_bytes_ = (precision_ + 7) / 8;
  num_unwritten_rows_ = rows_;
  // Each factor is widened before multiplying; two 31-bit dimensions times 4 bytes still fit in 64
  // bits, so SizeBuffer sees the true size.
  SizeBuffer(static_cast<unsigned long long>(rows_) * static_cast<unsigned long long>(cols_) *
             static_cast<unsigned long long>(sample_bytes_));
}

raw_out::~raw_out() {
  if (num_unwritten_rows_ > 0 || !lines_.empty())
    kdu::kdu_raise_warning("Not all rows of image component " + Idx(comp_idx_) + " were produced!");
}

// Collects the pieces of a row and writes it once its full width has arrived. Rows are appended to
// the output in the order they are completed, so the caller has to finish them from top to bottom.
void raw_out::put(int, kdu::kdu_line_buf& line, int x_tnum) {
  image_line_buf* scan = lines_.find(0, x_tnum);
  if (scan == nullptr) scan = lines_.add(cols_, sample_bytes_, 1);
  const int width = line.get_width();
  if (width <= 0 || scan->accessed[0] + width > cols_)
    kdu::kdu_raise_error("A line given to image component " + Idx(comp_idx_) +
                         " runs past the end of its row.");
  const int P = precision_, B = sample_bytes_;
  const kdu_long half = kdu_long{1} << (P - 1);
  const kdu_long lo = -half, hi = half - 1;
  const kdu_long unsigned_offset = is_signed_ ? 0 : half;
  kdu_byte* dp = scan->bytes.data() + static_cast<std::size_t>(scan->accessed[0]) * B;
  // Clamps to the precision, shifts unsigned samples up to start at 0, and stores the low byte
  // first. At unsigned 12 bits, 3000 is clamped to 2047, becomes 4095 and is stored as FF 0F.
  auto store = [&](int x, kdu_long centred) {
    const kdu_long v = std::clamp(centred, lo, hi) + unsigned_offset;
    kdu_byte* d = dp + x * B;
    for (int b = 0; b < B; ++b) d[b] = static_cast<kdu_byte>(v >> (8 * b));
  };
  if (const kdu::kdu_sample16* s = line.get_buf16()) {
    if (B > 2) HighDepth16();
    if (line.is_absolute()) {
      // Gives the same result as store but in plain int, which is enough because the precision is
      // at most 16 bits here.
      const int lo16 = static_cast<int>(lo), hi16 = static_cast<int>(hi);
      const int off16 = static_cast<int>(unsigned_offset);
      if (B == 2) {
        for (int x = 0; x < width; ++x) {
          const int v = std::clamp<int>(s[x].ival, lo16, hi16) + off16;
          dp[2 * x] = static_cast<kdu_byte>(v);
          dp[2 * x + 1] = static_cast<kdu_byte>(v >> 8);
        }
      } else {
        for (int x = 0; x < width; ++x)
          dp[x] = static_cast<kdu_byte>(std::clamp<int>(s[x].ival, lo16, hi16) + off16);
      }
    } else {
      if (P > kdu::KDU_FIX_POINT) HighDepth16();
      const int down = kdu::KDU_FIX_POINT - P;
      const kdu_long slo = -(kdu_long{1} << (kdu::KDU_FIX_POINT - 1));
      // The upper limit lies one output step below the top so that rounding cannot overflow. If
      // KDU_FIX_POINT is 13 and the precision 8, down is 5, the limit is 4096 - 32 = 4064, and
      // unsigned it gives (4064 + 16 + 4096) >> 5 = 255. An input of 2304 gives 200.
      const kdu_long shi = (kdu_long{1} << (kdu::KDU_FIX_POINT - 1)) - (kdu_long{1} << down);
      const kdu_long round = (kdu_long{1} << down) >> 1;
      const kdu_long off = is_signed_ ? 0 : (kdu_long{1} << (kdu::KDU_FIX_POINT - 1));
      for (int x = 0; x < width; ++x) {
        const kdu_long v = (std::clamp<kdu_long>(s[x].ival, slo, shi) + round + off) >> down;
        kdu_byte* d = dp + x * B;
        for (int b = 0; b < B; ++b) d[b] = static_cast<kdu_byte>(v >> (8 * b));
      }
    }
  } else {
    const kdu::kdu_sample32* s32 = line.get_buf32();
    if (line.is_absolute()) {
      for (int x = 0; x < width; ++x) store(x, s32[x].ival);
    } else {
      const double scale = std::ldexp(1.0, P);
      // One step below 0.5, for the same reason as in fixed point: at unsigned 8 bits the largest
      // value gives floor(127 + 128 + 0.5) = 255. Using floor rounds negative signed values
      // correctly, where a plain cast would round toward zero.
      const double fhi = 0.5 - std::ldexp(1.0, -P);
      for (int x = 0; x < width; ++x) {
        const double f = std::clamp(static_cast<double>(s32[x].fval), -0.5, fhi);
        const auto v = static_cast<kdu_long>(
            std::floor(f * scale + static_cast<double>(unsigned_offset) + 0.5));
        kdu_byte* d = dp + x * B;
        for (int b = 0; b < B; ++b) d[b] = static_cast<kdu_byte>(v >> (8 * b));
      }
    }
  }
  scan->accessed[0] += width;
  ++scan->next_x_tnum[0];
  if (scan->accessed[0] < cols_) return;
  // Tested before the write, so a surplus row raises this error and not the one about a failed
  // write.
  if (num_unwritten_rows_ == 0)
    kdu::kdu_raise_error("Attempting to write too many lines to image file for component " +
                         Idx(comp_idx_) + ".\n");
  if (!write_bytes(scan->bytes.data(), static_cast<kdu_uint32>(scan->bytes.size())))
    kdu::kdu_raise_error("Unable to write to image file for component " + Idx(comp_idx_) +
                         ". File may be write protected, or disk may be full.");
  // Counted only after a successful write, so the destructor's warning covers rows that never
  // reached the buffer.
  --num_unwritten_rows_;
  lines_.recycle(scan);
}

ppm_out::ppm_out(const kdu::kdu_image_dims& dims, int& next_comp_idx, kdu_byte** buffer,
                 kdu_uint32* size)
    : memory_image_out(buffer, size), first_comp_idx_(next_comp_idx) {
  const int f = first_comp_idx_;
  // The component count is tested first, so that dimensions are asked for only when all three
  // components exist.
  bool same = dims.get_num_components() >= f + 3;
  if (same) {
    rows_ = dims.get_height(f);
    cols_ = dims.get_width(f);
    for (int c = 0; c < 3; ++c) {
      precision_[c] = std::abs(dims.get_bit_depth(f + c));
      if (dims.get_height(f + c) != rows_ || dims.get_width(f + c) != cols_) same = false;
      if (c > 0 && precision_[c] != precision_[c - 1]) same = false;
    }
  }
  if (!same)
    kdu::kdu_raise_error(
        "Can only write a PPM file with 3 image components, all having the same dimensions "
        "and the same signed/unsigned characteristics.");
  if (rows_ <= 0 || cols_ <= 0 || precision_[0] <= 0 || precision_[0] > 32)
    kdu::kdu_raise_error("Image components " + Idx(f) + " through " + Idx(f + 2) +
                         " have no samples or a precision above 32 bits.");
  next_comp_idx += 3;
  // Only a warning: line samples are centred on zero whether signed or not, so put treats both
  // alike and 0 becomes 128.
  if (dims.get_signed(f))
    kdu::kdu_raise_warning(
        "Signed sample values will be written to the PPM file as unsigned 8-bit quantities, "
        "centered about 128.");
  num_unwritten_rows_ = rows_;
  // Three bytes per pixel whatever the precision, since put reduces or expands each sample to 8
  // bits.
  SizeBuffer(3ull * static_cast<unsigned long long>(rows_) *
             static_cast<unsigned long long>(cols_));
}

ppm_out::~ppm_out() {
  if (num_unwritten_rows_ > 0 || !lines_.empty())
    kdu::kdu_raise_warning("Not all rows of image components " + Idx(first_comp_idx_) +
                           " through " + Idx(first_comp_idx_ + 2) + " were completed!");
}

// Works like raw_out::put, except that three components fill one shared row, each through its own
// counters and at its own byte offset within the pixel.
void ppm_out::put(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) {
  const int idx = comp_idx - first_comp_idx_;
  if (idx < 0 || idx > 2)
    kdu::kdu_raise_error("Image component " + Idx(comp_idx) + " is not one of this RGB image's.");
  image_line_buf* scan = lines_.find(idx, x_tnum);
  if (scan == nullptr) scan = lines_.add(cols_, 3, 3);
  const int width = line.get_width();
  if (width <= 0 || scan->accessed[idx] + width > cols_)
    kdu::kdu_raise_error("A line given to image component " + Idx(comp_idx) +
                         " runs past the end of its row.");
  const int P = precision_[idx];
  kdu_byte* dp = scan->bytes.data() + 3 * static_cast<std::size_t>(scan->accessed[idx]) + idx;
  // Moves a centred value to the unsigned byte range with clamping: -200 gives 0, 0 gives 128 and
  // 200 gives 255.
  auto put8 = [&](int x, kdu_long v) {
    dp[3 * x] = static_cast<kdu_byte>(std::clamp<kdu_long>(v + 128, 0, 255));
  };
  auto from_int = [&](kdu_long u) -> kdu_long {
    // Brings an integer sample to 8 bits. At 12 bits, 100 gives (100 + 8) >> 4 = 6, rounded to
    // nearest; at 4 bits, -8 is multiplied by 16 and gives -128.
    if (P > 8) return (u + (kdu_long{1} << (P - 9))) >> (P - 8);
    if (P < 8) return u * (kdu_long{1} << (8 - P));
    return u;
  };
  if (const kdu::kdu_sample16* s = line.get_buf16()) {
    if (line.is_absolute()) {
      for (int x = 0; x < width; ++x) put8(x, from_int(s[x].ival));
    } else {
      // Undoes the factor of 32 used in ppm_in::get, with rounding: 2304 gives 72, stored as 200.
      // Fixed-point and float samples are fractions of the range, so the precision plays no part.
      for (int x = 0; x < width; ++x) put8(x, (kdu_long{s[x].ival} + 16) >> 5);
    }
  } else {
    const kdu::kdu_sample32* s32 = line.get_buf32();
    if (line.is_absolute()) {
      for (int x = 0; x < width; ++x) put8(x, from_int(s32[x].ival));
    } else {
      for (int x = 0; x < width; ++x)
        put8(x, static_cast<kdu_long>(std::floor(static_cast<double>(s32[x].fval) * 256.0 + 0.5)));
    }
  }
  scan->accessed[idx] += width;
  ++scan->next_x_tnum[idx];
  // Nothing is written until the slowest component has filled the row; until then it stays in the
  // list for the others to find.
  if (scan->accessed[0] < cols_ || scan->accessed[1] < cols_ || scan->accessed[2] < cols_) return;
  const std::string range = Idx(first_comp_idx_) + " through " + Idx(first_comp_idx_ + 2);
  if (num_unwritten_rows_ == 0)
    kdu::kdu_raise_error("Attempting to write too many lines to image file for components " +
                         range + ".\n");
  if (!write_bytes(scan->bytes.data(), static_cast<kdu_uint32>(scan->bytes.size())))
    kdu::kdu_raise_error("Unable to write to image file for components " + range +
                         ". File may be write protected, or disk may be full.");
  --num_unwritten_rows_;
  lines_.recycle(scan);
}

image_out::image_out(const char* name, const kdu::kdu_image_dims& dims, int& next_comp_idx,
                     bool& vflip, kdu_byte** buffer, kdu_uint32* size) {
  vflip = false;
  const std::string n = name != nullptr ? name : "";
  if (n.find('.') != std::string::npos)
    kdu::kdu_raise_error("Image file, \"" + n +
                         "\", does not have a recognized suffix.  Only "
                         "images in memory can be written.");
  // With the test above, only an empty or null name gets past this point.
  if (!n.empty())
    kdu::kdu_raise_error("Image file, \"" + n +
                         "\", cannot be written: only images in memory "
                         "(an empty output name) can be written.");
  // The whole image must have exactly 1 or 3 components. The writer's constructor sizes the output
  // buffer at once, so the caller's pointer and size are set before the first row arrives.
  const int count = dims.get_num_components();
  if (count == 1)
    out_ = std::make_unique<raw_out>(dims, next_comp_idx, buffer, size);
  else if (count == 3)
    out_ = std::make_unique<ppm_out>(dims, next_comp_idx, buffer, size);
  else
    kdu::kdu_raise_error("Number of components in buffer for decompressioin may be 1 or 3 only");
}

}  // namespace zorkdu
