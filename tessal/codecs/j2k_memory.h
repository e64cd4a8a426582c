// JPEG 2000 compressed data in memory: a read-only source over the caller's bytes, a
// growable target that collects what the kit writes, the message sinks on the standard
// streams, and the process-wide message routing of the buffer routines.
#pragma once

#include <iosfwd>

#include "tessal/codecs/j2k_kit.h"

namespace zorkdu {

// A read-only window on compressed bytes that the caller owns.
class zor_buffer_file_source : public kdu::kdu_compressed_source {
 public:
  // A null pointer or a count of 0 is the kit error
  // "Unable to create zor_buffer_file_source without data !".
  zor_buffer_file_source(const kdu::kdu_byte* data, kdu::kdu_long size);
  ~zor_buffer_file_source() override {}

  // Rewinds: the next read starts at the first byte again.
  bool close() override;
  // Sequential, seekable and in memory (11).
  int get_capabilities() override;
  int read(kdu::kdu_byte* buf, int num_bytes) override;
  // 0 <= offset < size; any other offset is refused and the position stays.
  bool seek(kdu::kdu_long offset) override;
  kdu::kdu_long get_pos() override { return position_; }
  kdu::kdu_byte* access_memory(kdu::kdu_long&, kdu::kdu_byte*&) override { return nullptr; }
  bool set_tileheader_scope(int, int) override { return false; }
  bool set_precinct_scope(kdu::kdu_long) override { return false; }
  kdu::kdu_long get_length() override { return size_; }

  kdu::kdu_long get_size() const { return size_; }

 private:
  const kdu::kdu_byte* data_;
  kdu::kdu_long size_;
  kdu::kdu_long position_ = 0;
};

}  // namespace zorkdu

// A growable byte buffer the kit writes into; rewriting is refused.
class zor_buf_compressed_target : public kdu::kdu_compressed_target {
 public:
  // Allocates `capacity` bytes ("Could not allocate <n> bytes\n" when that fails).
  explicit zor_buf_compressed_target(kdu::kdu_uint32 capacity);
  ~zor_buf_compressed_target() override;
  zor_buf_compressed_target(const zor_buf_compressed_target&) = delete;
  zor_buf_compressed_target& operator=(const zor_buf_compressed_target&) = delete;

  bool close() override { return true; }
  bool start_rewrite(kdu::kdu_long) override { return false; }
  bool end_rewrite() override { return false; }
  // Appends, doubling the capacity as often as needed.
  bool write(const kdu::kdu_byte* buf, int num_bytes) override;
  void set_target_size(kdu::kdu_long) override {}

  kdu::kdu_byte* buffer() const { return buffer_; }
  kdu::kdu_uint32 capacity() const { return capacity_; }
  kdu::kdu_uint32 written() const { return written_; }
  // Hands the buffer over: the target no longer frees it; the taker frees it with
  // delete[].
  kdu::kdu_byte* release();

 private:
  bool owns_ = false;
  kdu::kdu_byte* buffer_ = nullptr;
  kdu::kdu_uint32 capacity_ = 0;
  kdu::kdu_uint32 written_ = 0;
};

// A message sink that writes to a standard stream.
class kdu_stream_message : public kdu::kdu_message {
 public:
  explicit kdu_stream_message(std::ostream* stream) : stream_(stream) {}
  void put_text(const wchar_t*) override {}
  void put_text(const char* text) override;
  // Flushes the stream; never throws.
  void flush(bool end_of_message = false) override;
  void start_message() override {}

 private:
  bool flag_ = false;
  std::ostream* stream_;
};

namespace zorkdu {

// True when the source's first box is the JPEG 2000 signature box (consumes bytes).
bool is_jp2_stream(kdu::kdu_compressed_source* source);

// Installs the error and warning formatters of the expansion routine, or of the
// compression routine, as the kit's process-wide handlers. Errors go to standard error,
// warnings to standard output, in lines of 79 columns.
void install_expand_handlers();
void install_compress_handlers();

}  // namespace zorkdu
