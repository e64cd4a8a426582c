/*
 * Serves compressed JPEG 2000 data from memory and collects it there. Reading walks a position
 * through a window on the caller's bytes; writing appends to a buffer that doubles when it is full
 * and can be handed to a new owner. Text messages pass from the kit through formatters to sinks on
 * the standard streams. The expansion and compression sides keep separate formatter pairs, and
 * whichever side installed its pair last has set the kit's handlers.
 */
#include "tessal/codecs/j2k_memory.h"

#include <cstring>
#include <iostream>
#include <new>

namespace zorkdu {

zor_buffer_file_source::zor_buffer_file_source(const kdu::kdu_byte* data, kdu::kdu_long size)
    : data_(data), size_(size) {
  if (data == nullptr || size <= 0)
    kdu::kdu_raise_error("Unable to create zor_buffer_file_source without data !");
}

bool zor_buffer_file_source::close() {
  position_ = 0;
  return true;
}

int zor_buffer_file_source::get_capabilities() {
  return kdu::KDU_SOURCE_CAP_SEQUENTIAL | kdu::KDU_SOURCE_CAP_SEEKABLE |
         kdu::KDU_SOURCE_CAP_IN_MEMORY;
}

int zor_buffer_file_source::read(kdu::kdu_byte* buf, int num_bytes) {
  if (num_bytes <= 0 || buf == nullptr) return 0;
  // The remainder is computed in the wide type before it is narrowed to int. With size 10 and
  // position 8, a request for 4 bytes copies 2, and the next request returns 0.
  kdu::kdu_long n = size_ - position_;
  if (n > num_bytes) n = num_bytes;
  if (n <= 0) return 0;
  std::memcpy(buf, data_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return static_cast<int>(n);
}

bool zor_buffer_file_source::seek(kdu::kdu_long offset) {
  // The end itself is refused: for 10 bytes the last accepted offset is 9, although reading can
  // leave the position at 10.
  if (offset < 0 || offset >= size_) return false;
  position_ = offset;
  return true;
}

bool is_jp2_stream(kdu::kdu_compressed_source* source) {
  return kdu::is_jp2_stream(source);
}

namespace {

kdu_stream_message& StdoutSink() {
  static kdu_stream_message sink(&std::cout);
  return sink;
}

kdu_stream_message& StderrSink() {
  static kdu_stream_message sink(&std::cerr);
  return sink;
}

struct Formatters {
  // Calling the sink function here builds the sink before the formatter that keeps its address, so
  // the sink is also destroyed later.
  kdu::kdu_message_formatter errors{&StderrSink(), 79};
  kdu::kdu_message_formatter warnings{&StdoutSink(), 79};
};

Formatters& ExpandFormatters() {
  static Formatters f;
  return f;
}

Formatters& CompressFormatters() {
  static Formatters f;
  return f;
}

}  // namespace

void install_expand_handlers() {
  Formatters& f = ExpandFormatters();
  kdu::kdu_customize_errors(&f.errors);
  kdu::kdu_customize_warnings(&f.warnings);
}

void install_compress_handlers() {
  Formatters& f = CompressFormatters();
  kdu::kdu_customize_errors(&f.errors);
  kdu::kdu_customize_warnings(&f.warnings);
}

}  // namespace zorkdu

zor_buf_compressed_target::zor_buf_compressed_target(kdu::kdu_uint32 capacity) {
  // A capacity of 0 still allocates one byte so that the pointer is valid, while capacity_ stays
  // 0.
  buffer_ = new (std::nothrow) kdu::kdu_byte[capacity == 0 ? 1 : capacity];
  if (buffer_ == nullptr)
    kdu::kdu_raise_error("Could not allocate " + std::to_string(capacity) + " bytes\n");
  owns_ = true;
  capacity_ = capacity;
}

zor_buf_compressed_target::~zor_buf_compressed_target() {
  if (owns_) delete[] buffer_;
}

bool zor_buf_compressed_target::write(const kdu::kdu_byte* buf, int num_bytes) {
  if (num_bytes <= 0) return true;
  const auto count = static_cast<kdu::kdu_uint32>(num_bytes);
  // The second test catches a 32-bit sum that wrapped. With capacity 100, 90 bytes written and 150
  // more to come, 240 are needed, so the loop grows to 200 and then to 400.
  while (capacity_ < written_ + count || written_ + count < written_) {
    // Doubling past 4 GiB (or from 0) cannot make room.
    if (capacity_ == 0 || capacity_ > 0x7FFFFFFFu || written_ + count < written_)
      kdu::kdu_raise_error("Could not allocate " +
                           std::to_string(static_cast<unsigned long long>(capacity_) * 2) +
                           " bytes\n");
    const kdu::kdu_uint32 grown = capacity_ * 2;
    auto* fresh = new (std::nothrow) kdu::kdu_byte[grown];
    if (fresh == nullptr)
      kdu::kdu_raise_error("Could not allocate " + std::to_string(grown) + " bytes\n");
    if (written_ > 0) std::memcpy(fresh, buffer_, written_);
    // After release() the old block belongs to the taker and must not be freed here; the fresh
    // copy belongs to the target again.
    if (owns_) delete[] buffer_;
    buffer_ = fresh;
    owns_ = true;
    capacity_ = grown;
  }
  std::memcpy(buffer_ + written_, buf, count);
  written_ += count;
  return true;
}

kdu::kdu_byte* zor_buf_compressed_target::release() {
  owns_ = false;
  return buffer_;
}

void kdu_stream_message::put_text(const char* text) {
  if (stream_ != nullptr && text != nullptr) *stream_ << text;
}

void kdu_stream_message::flush(bool) {
  if (stream_ == nullptr) return;
  // A stream can be set to throw on failure, and that must not escape into the kit.
  try {
    stream_->flush();
  } catch (...) {
  }
}
