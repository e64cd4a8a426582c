// The visual style: a full style load (the description parsed with Xerces-C and its PNG
// bitmaps decoded) beside a bare libpng decode of the same files plus a bare parse of the same
// description, in the same run; the fixed-point resamplers beside QImage::scaled with smooth
// transformation, 512 x 512 up to 768 x 768 and down to 256 x 256.
#include <benchmark/benchmark.h>
#include <png.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/testkit.h"
#include "viewer/ui/scale_rgb24.h"
#include "viewer/ui/style_description.h"
#include "viewer/ui/visual_manager.h"

namespace {

constexpr const char* kPrefix = "COREDARK_";

// The PNG files the style's resources name, from the generated resource script.
std::vector<std::string> StyleFiles() {
  std::vector<std::string> files;
  std::ifstream rc(std::string(ZOR_UI_ART_DIR) + "/ui_styles.rc");
  std::string line;
  while (std::getline(rc, line)) {
    // rfind with position 0 only tests the start of the line, so this is a prefix check. Lines for
    // other styles or other resource types are passed over.
    if (line.rfind(kPrefix, 0) != 0 || line.find(" PNG ") == std::string::npos) continue;
    // The path is what stands between the first and the last quote: COREDARK_A PNG "a/b.png" gives
    // a/b.png below the art directory.
    const std::size_t a = line.find('"'), b = line.rfind('"');
    files.push_back(std::string(ZOR_UI_ART_DIR) + "/" + line.substr(a + 1, b - a - 1));
  }
  return files;
}

// A file that cannot be opened gives an empty vector; the decode loop then skips it, because
// libpng refuses the empty input.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

void Headless() {
  // The library may call a benchmark function several times while it settles the iteration count.
  // The static makes the headless start happen once for all those calls.
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() / "zor-viewer-ui-bench";
    std::filesystem::create_directories(dir);
    return plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 800), dir.string());
  }();
  (void)ok;
}

void BM_StyleLoad(benchmark::State& state) {
  Headless();
  plat::ui::VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(CZorVisualManager));
  for (auto _ : state) {
    // The manager and the style left by the previous pass are dropped first, so that the load
    // falls inside every timed pass. Without these two calls later passes could find the style
    // already in place.
    plat::ui::VisualManager::DestroyInstance();
    plat::ui::VisualManagerOffice2007::CleanStyle();
    CZorVisualManager::SetStyleIndex(7);
    benchmark::DoNotOptimize(CZorVisualManager::Get());
  }
  plat::ui::VisualManager::DestroyInstance();
  // This counts the files named in the resource script, not bitmaps seen to load, so it can be
  // compared with the same counter of the bare decode.
  state.counters["bitmaps"] = static_cast<double>(StyleFiles().size());
}
BENCHMARK(BM_StyleLoad)->Unit(benchmark::kMillisecond);

void BM_BareDecodeAndParse(benchmark::State& state) {
  // The files are read before the loop, so the timed part holds parsing and decoding but no disk
  // access.
  std::vector<std::vector<std::uint8_t>> files;
  for (const auto& f : StyleFiles()) files.push_back(ReadFile(f));
  const std::vector<std::uint8_t> xml = ReadFile(std::string(ZOR_UI_STYLES_DIR) + "/coredark.xml");
  for (auto _ : state) {
    CStyleDescription d;
    benchmark::DoNotOptimize(d.Parse(xml.data(), xml.size()));
    for (const auto& bytes : files) {
      png_image image{};
      // libpng's simplified reader wants a zeroed structure with the version set before the first
      // call, which then fills in the width, height and format.
      image.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) continue;
      // The format has to be chosen before PNG_IMAGE_SIZE, which computes from it: four bytes a
      // pixel for BGRA, so a 16 x 16 image needs 1024 bytes. The row stride of 0 below means rows
      // without padding.
      image.format = PNG_FORMAT_BGRA;
      std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
      png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["bitmaps"] = static_cast<double>(files.size());
}
BENCHMARK(BM_BareDecodeAndParse)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> Source(int n) {
  std::vector<std::uint8_t> s(static_cast<std::size_t>(Rgb24Stride(n)) * n);
  // A fixed pattern, so every run scales the same bytes. The shifted term varies it from one block
  // of 512 bytes to the next: byte 0 is 0, byte 512 is 1.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 9));
  return s;
}

void BM_ScaleRgb24UpFixed(benchmark::State& state) {
  const auto src = Source(512);
  // The target is allocated once outside the loop, so only the resampling is timed, whereas
  // QImage::scaled makes a new image on each pass.
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(Rgb24Stride(768)) * 768);
  for (auto _ : state) {
    ScaleRgb24UpFixed(src.data(), 512, 512, dst.data(), 768, 768);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_ScaleRgb24UpFixed)->Unit(benchmark::kMillisecond);

void BM_ScaleRgb24DownFixed(benchmark::State& state) {
  const auto src = Source(512);
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(Rgb24Stride(256)) * 256);
  for (auto _ : state) {
    ScaleRgb24DownFixed(src.data(), 512, 512, dst.data(), 256, 256);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_ScaleRgb24DownFixed)->Unit(benchmark::kMillisecond);

void BM_QImageScaled(benchmark::State& state) {
  const int to = static_cast<int>(state.range(0));
  auto src = Source(512);
  // QImage uses this buffer without copying it, so src must outlive image. The stride is passed
  // because rows may be longer than 3 x 512 bytes.
  const QImage image(src.data(), 512, 512, Rgb24Stride(512), QImage::Format_RGB888);
  for (auto _ : state) {
    QImage out = image.scaled(to, to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(out.constBits());
  }
}
// 768 pairs with the up-scaling benchmark and 256 with the down-scaling one.
BENCHMARK(BM_QImageScaled)->Arg(768)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
