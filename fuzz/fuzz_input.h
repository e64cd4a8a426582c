// Helpers shared by the fuzz targets: the input cap, a reader that splits an input into a few
// parameters and a rest, and the text forms the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zorfuzz {

// Inputs above this are skipped: the readers' limits lie well below, and bigger inputs only
// slow the campaign down.
inline constexpr std::size_t kMaxInput = 256 * 1024;

// Takes fixed-size parameters from the front of an input; what is left is the payload.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return size_ ? (--size_, *data_++) : 0; }
  std::uint16_t Word() {
    const std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | Byte() << 8);
  }
  // A line up to '\n' (not included) or the end.
  std::string_view Line() {
    std::size_t n = 0;
    while (n < size_ && data_[n] != '\n') ++n;
    std::string_view line(reinterpret_cast<const char*>(data_), n);
    const std::size_t used = n < size_ ? n + 1 : n;
    data_ += used;
    size_ -= used;
    return line;
  }
  const std::uint8_t* Rest() const { return data_; }
  std::size_t RestSize() const { return size_; }
  std::string RestString() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// UTF-8 to wide text; a byte that does not start a valid sequence stands for itself, so every
// code unit value up to 0x10FFFF can be reached and seeds stay readable.
inline std::wstring WideFromBytes(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
    if (b < 0x80) len = 1;
    std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
    bool ok = i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = cp << 6 | (c & 0x3Fu);
    }
    if (!ok || cp > 0x10FFFF) {
      len = 1;
      cp = b;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// The input as an anonymous temporary file, for readers that take an open file; rewound.
inline std::FILE* TempFileWith(const void* data, std::size_t size) {
  std::FILE* f = std::tmpfile();
  if (!f) return nullptr;
  if (size && std::fwrite(data, 1, size, f) != size) {
    std::fclose(f);
    return nullptr;
  }
  std::rewind(f);
  return f;
}

// Keeps a computed value alive so that the reads that made it are not optimised away.
inline void Consume(std::size_t value) {
  static volatile std::size_t sink;
  sink = sink + value;
}

}  // namespace zorfuzz
