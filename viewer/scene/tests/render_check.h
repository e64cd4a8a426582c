// Renders compared with reference PNGs kept in the tests' data folder: PNG reading and
// writing (libpng), XWD reading (the X dump format of xwd and of Xvfb's frame buffer) and a
// pixel-exact comparison that leaves the rendered image beside the test's scratch files when
// it differs. With ZOR_WRITE_REFERENCES=1 in the environment the renders become the references.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace scenetest {

// 0x00RRGGBB pixels, rows top first.
struct SPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t At(int x, int y) const {
    return px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
              static_cast<std::size_t>(x)];
  }
  SPixels Crop(int x, int y, int w, int h) const {
    SPixels out;
    out.width = w;
    out.height = h;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) out.px.push_back(At(x + c, y + r));
    return out;
  }
};

inline bool ReadPng(const std::string& path, SPixels* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->px.resize(static_cast<std::size_t>(out->width) * static_cast<std::size_t>(out->height));
  for (std::size_t i = 0; i < out->px.size(); ++i)
    out->px[i] = static_cast<std::uint32_t>(rgb[3 * i]) << 16 |
                 static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  return true;
}

inline bool WritePng(const std::string& path, const SPixels& in) {
  std::vector<png_byte> rgb;
  rgb.reserve(in.px.size() * 3);
  for (std::uint32_t p : in.px) {
    rgb.push_back(static_cast<png_byte>(p >> 16));
    rgb.push_back(static_cast<png_byte>(p >> 8));
    rgb.push_back(static_cast<png_byte>(p));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(in.width);
  image.height = static_cast<png_uint_32>(in.height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// A ZPixmap XWD file of 24 or 32 bits per pixel (what xwd and Xvfb write for a TrueColor
// screen of depth 24).
inline bool ReadXwd(const std::string& path, SPixels* out) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  auto be32 = [&](std::size_t at) -> std::uint32_t {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
  };
  if (b.size() < 100) return false;
  const std::uint32_t headerSize = be32(0);
  if (be32(4) != 7 || be32(8) != 2) return false;  // version 7, ZPixmap
  const int width = static_cast<int>(be32(16));
  const int height = static_cast<int>(be32(20));
  const std::uint32_t byteOrder = be32(28);
  const std::uint32_t bpp = be32(44);
  const std::uint32_t stride = be32(48);
  const std::uint32_t masks[3] = {be32(56), be32(60), be32(64)};
  const std::uint32_t colours = be32(76);
  const std::size_t data = headerSize + static_cast<std::size_t>(colours) * 12;
  if ((bpp != 32 && bpp != 24) || data + static_cast<std::size_t>(stride) * height > b.size())
    return false;
  auto shiftOf = [](std::uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
  };
  out->width = width;
  out->height = height;
  out->px.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const std::size_t bytes = bpp / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t at = data + static_cast<std::size_t>(y) * stride + x * bytes;
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < bytes; ++k) {
        const std::size_t i = byteOrder == 0 ? bytes - 1 - k : k;  // 0: least significant first
        v = v << 8 | b[at + i];
      }
      std::uint32_t rgb = 0;
      for (int c = 0; c < 3; ++c) rgb = rgb << 8 | ((v & masks[c]) >> shiftOf(masks[c]) & 0xFF);
      out->px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
              static_cast<std::size_t>(x)] = rgb;
    }
  return true;
}

inline bool WritingReferences() {
  const char* v = std::getenv("ZOR_WRITE_REFERENCES");
  return v && std::string(v) == "1";
}

// Compares a render with the reference PNG `name` of the data folder `dataDir`; a render
// that differs is written to `scratch` for a look.
inline void ExpectMatchesReference(const SPixels& render, const std::string& dataDir,
                                   const std::string& name, const std::string& scratch) {
  const std::string reference = dataDir + "/" + name;
  if (WritingReferences()) {
    std::filesystem::create_directories(dataDir);
    ASSERT_TRUE(WritePng(reference, render)) << reference;
    return;
  }
  SPixels expected;
  ASSERT_TRUE(ReadPng(reference, &expected)) << "no reference " << reference;
  ASSERT_EQ(render.width, expected.width) << name;
  ASSERT_EQ(render.height, expected.height) << name;
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < render.height; ++y)
    for (int x = 0; x < render.width; ++x)
      if (render.At(x, y) != expected.At(x, y) && differing++ == 0) firstX = x, firstY = y;
  if (differing) {
    const std::string actual = scratch + "/actual-" + name;
    WritePng(actual, render);
    ADD_FAILURE() << name << ": " << differing << " pixels differ, the first at (" << firstX << ", "
                  << firstY << "): " << std::hex << render.At(firstX, firstY) << " instead of "
                  << expected.At(firstX, firstY) << "; render in " << actual;
  }
}

}  // namespace scenetest
