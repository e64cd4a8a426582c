// Raw and RGB images in memory as the JPEG 2000 kit's image readers and writers.
//
// Layouts: raw, one component of B = ceil(P / 8) bytes per sample, least significant byte
// first (unsigned components unsigned, signed ones two's complement); RGB, three 8-bit
// components interleaved per pixel (a PPM body without its header). Rows follow each other
// top to bottom without padding.
//
// Writers write into a buffer reached through the caller's pointer and size variables: a
// buffer already there with the size the image needs is reused, any other is freed with
// delete[], and a new one is allocated with new[]; the buffer stays the caller's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tessal/codecs/j2k_kit.h"

namespace zorkdu {

// One image row held while the kit's tile columns take their parts of it.
struct image_line_buf {
  std::vector<kdu::kdu_byte> bytes;
  int sample_bytes = 0;            // 3 for the RGB layout
  int width = 0;                   // samples per row
  int comps = 1;                   // components sharing the row
  int accessed[3] = {0, 0, 0};     // samples converted, per component
  int next_x_tnum[3] = {0, 0, 0};  // requests served, per component
};

// Rows in use, oldest first, and rows free for reuse.
class image_line_list {
 public:
  // The oldest row whose component `idx` has served `x_tnum` requests; null when none.
  image_line_buf* find(int idx, int x_tnum);
  // A row (reused when one is free) added as the newest in use.
  image_line_buf* add(int width, int sample_bytes, int comps);
  void recycle(image_line_buf* line);
  bool empty() const { return in_use_.empty(); }

 private:
  std::vector<std::unique_ptr<image_line_buf>> in_use_;
  std::vector<std::unique_ptr<image_line_buf>> free_;
};

// The memory stream of the RGB reader; the bytes are not owned.
class binary_istream {
 public:
  binary_istream(const kdu::kdu_byte* data, kdu::kdu_uint32 size) : data_(data), size_(size) {}
  virtual ~binary_istream() {}
  // Copies up to `count` bytes; returns how many.
  kdu::kdu_uint32 read(kdu::kdu_byte* out, kdu::kdu_uint32 count);
  kdu::kdu_uint32 remaining() const { return size_ - position_; }
  kdu::kdu_uint32 last_count() const { return last_; }

 private:
  const kdu::kdu_byte* data_;
  kdu::kdu_uint32 size_;
  kdu::kdu_uint32 position_ = 0;
  kdu::kdu_uint32 last_ = 0;
};

// One component read from the caller's raw buffer.
class raw_in : public kdu::kdu_image_in_base {
 public:
  // Takes next_comp_idx as its component and advances it by 1; reads "Sdims",
  // "Sprecision" and "Ssigned" of that component.
  raw_in(kdu::kdu_params& siz, int& next_comp_idx, const kdu::kdu_byte* data, kdu::kdu_uint32 size);
  ~raw_in() override;
  // False when no row is left or the buffer holds less than a whole row.
  bool get(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) override;

 private:
  int comp_idx_;
  int rows_ = 0, cols_ = 0;
  int precision_ = 0;
  int sample_bytes_ = 0;
  bool is_signed_ = false;
  image_line_list lines_;
  int num_unread_rows_ = 0;
  int num_tcols_ = 0;
  bool littlendian_ = true;
  const kdu::kdu_byte* data_;
  kdu::kdu_uint32 size_;
  kdu::kdu_uint32 position_ = 0;
};

// Three 8-bit components read from the caller's buffer, interleaved per pixel.
class ppm_in : public kdu::kdu_image_in_base {
 public:
  // Height and width come from "Sdims" when "Sprecision" of the first component is 24;
  // its three components get "Sdims", "Ssigned=no" and "Sprecision=8". Advances
  // next_comp_idx by 3.
  ppm_in(const char* name, kdu::kdu_params& siz, int& next_comp_idx, const kdu::kdu_byte* data,
         kdu::kdu_uint32 size);
  ~ppm_in() override;
  bool get(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) override;

 private:
  int first_comp_idx_;
  int rows_ = 0, cols_ = 0;
  int num_unread_rows_ = 0;
  binary_istream stream_;
  image_line_list lines_;
};

// The reader chooser: a name without a dot (the empty name too) gives a memory reader
// (RGB when "Sprecision" of the next component is above 23, else raw); a name with a dot
// is the kit error "Image file, ..." (suffix not recognised).
class image_in : public kdu::kdu_image_in_base {
 public:
  image_in(const char* name, kdu::kdu_params& siz, int& next_comp_idx, bool& vflip, bool quiet,
           const kdu::kdu_byte* data, kdu::kdu_uint32 size);
  // Does not delete the concrete reader: destroy() does (see image_in_destroyer).
  ~image_in() override {}
  bool get(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) override;
  void destroy();

 private:
  kdu::kdu_image_in_base* in_ = nullptr;
};

// Deletes an image_in's concrete reader when it goes out of scope.
class image_in_destroyer {
 public:
  explicit image_in_destroyer(image_in* in) : in_(in) {}
  ~image_in_destroyer() {
    if (in_ != nullptr) in_->destroy();
  }
  image_in_destroyer(const image_in_destroyer&) = delete;
  image_in_destroyer& operator=(const image_in_destroyer&) = delete;

 private:
  image_in* in_;
};

// The memory writers' common part.
class memory_image_out : public kdu::kdu_image_out_base {
 public:
  // Copies min(count, size - written) bytes to the buffer; true when any byte was stored.
  virtual bool write_bytes(const kdu::kdu_byte* bytes, kdu::kdu_uint32 count);

 protected:
  memory_image_out(kdu::kdu_byte** buffer, kdu::kdu_uint32* size) : buffer_(buffer), size_(size) {}
  // Gives the caller's buffer the size `needed`, reusing, freeing or allocating it.
  void SizeBuffer(unsigned long long needed);

  kdu::kdu_byte** buffer_;
  kdu::kdu_uint32* size_;
  kdu::kdu_uint32 written_ = 0;
};

// One component written to memory.
class raw_out : public memory_image_out {
 public:
  // Component next_comp_idx of the record (advanced by 1); the buffer holds
  // height x width x ceil(P / 8) bytes.
  raw_out(const kdu::kdu_image_dims& dims, int& next_comp_idx, kdu::kdu_byte** buffer,
          kdu::kdu_uint32* size);
  ~raw_out() override;
  void put(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) override;

 private:
  int comp_idx_;
  int rows_, cols_;
  int precision_;
  int sample_bytes_;
  bool is_signed_;
  image_line_list lines_;
  int num_unwritten_rows_;
};

// Three components written to memory as interleaved 8-bit samples.
class ppm_out : public memory_image_out {
 public:
  // Components next_comp_idx .. +2 (advanced by 3): equal dimensions and precisions; the
  // buffer holds 3 x height x width bytes.
  ppm_out(const kdu::kdu_image_dims& dims, int& next_comp_idx, kdu::kdu_byte** buffer,
          kdu::kdu_uint32* size);
  ~ppm_out() override;
  void put(int comp_idx, kdu::kdu_line_buf& line, int x_tnum) override;

 private:
  int first_comp_idx_;
  int rows_, cols_;
  int precision_[3];
  image_line_list lines_;
  int num_unwritten_rows_;
};

// The writer chooser: the empty name gives raw_out for one component and ppm_out for
// three ("Number of components in buffer for decompressioin may be 1 or 3 only"
// otherwise); any other name is a kit error (only images in memory are written).
class image_out {
 public:
  image_out(const char* name, const kdu::kdu_image_dims& dims, int& next_comp_idx, bool& vflip,
            kdu::kdu_byte** buffer, kdu::kdu_uint32* size);
  kdu::kdu_image_out_base* writer() const { return out_.get(); }

 private:
  std::unique_ptr<memory_image_out> out_;
};

}  // namespace zorkdu
