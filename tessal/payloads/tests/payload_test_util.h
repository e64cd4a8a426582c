// Helpers of the payload tests: a folder per test, files, peers run as programs, PNM bodies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"

namespace payloadtest {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class TempFolder : public tsl_test::ScratchFolder {
 public:
  TempFolder() : ScratchFolder("tessal-payloads-") {}
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command line; returns its exit status.
inline int Shell(const std::string& command) {
  const int rc = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string Q(const std::string& s) { return "'" + s + "'"; }

// A smooth gradient with noise over the full range of `bits`.
inline Bytes MakeImage(int width, int height, int comps, int bits, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const int bytes = bits > 8 ? 2 : 1;
  const std::uint32_t max = (1u << bits) - 1;
  Bytes out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < comps; ++c) {
        std::uint32_t v = (static_cast<std::uint32_t>(x + y + c * 37) * max) / (width + height) +
                          rng() % 16;
        if (v > max) v = max;
        out.push_back(static_cast<std::uint8_t>(v));
        if (bytes == 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
      }
  return out;
}

// Binary PGM (comps 1) or PPM (comps 3); 16-bit samples big-endian.
inline Bytes ToPnm(const Bytes& image, int width, int height, int comps, int bits) {
  const std::string head = std::string(comps == 3 ? "P6" : "P5") + "\n" + std::to_string(width) +
                           " " + std::to_string(height) + "\n" +
                           std::to_string((1u << bits) - 1) + "\n";
  Bytes out(head.begin(), head.end());
  if (bits > 8) {
    for (std::size_t i = 0; i + 1 < image.size(); i += 2) {
      out.push_back(image[i + 1]);
      out.push_back(image[i]);
    }
  } else {
    out.insert(out.end(), image.begin(), image.end());
  }
  return out;
}

// The body of a binary PGM/PPM, 16-bit samples turned little-endian.
inline Bytes FromPnm(const Bytes& file, int* width = nullptr, int* height = nullptr) {
  std::size_t pos = 2;
  int values[3] = {0, 0, 0};
  for (int& v : values) {
    while (pos < file.size() && std::isspace(file[pos])) ++pos;
    while (pos < file.size() && file[pos] == '#')
      while (pos < file.size() && file[pos++] != '\n') {
      }
    while (pos < file.size() && std::isspace(file[pos])) ++pos;
    while (pos < file.size() && std::isdigit(file[pos])) v = v * 10 + (file[pos++] - '0');
  }
  ++pos;
  if (width != nullptr) *width = values[0];
  if (height != nullptr) *height = values[1];
  Bytes body(file.begin() + static_cast<long>(std::min(pos, file.size())), file.end());
  if (values[2] > 255)
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
  return body;
}

}  // namespace payloadtest
