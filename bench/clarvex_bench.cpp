// Clarvex 16-bit and multi-resolution coders beside zlib level 1 on the same pixel bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tessal/codecs/compressor_expander.h"
#include "tessal/codecs/image_info.h"
#include "tessal/codecs/tarsk_clar_vex.h"
#include "tessal/codecs/tce16ll.h"

namespace {

// One synthetic monochrome picture plus the description the Clarvex coders ask for. Pixels are
// kept as 16-bit words with 12 bits used, and each coder here reads them through bytes(), so all
// of them compress the same memory.
struct Image {
  int rows = 0, cols = 0;
  const char* modality = "";
  std::vector<uint16_t> pixels;  // little-endian on the hosts this runs on

  // The pointer stays valid only while pixels is not resized.
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(pixels.data()); }
  size_t size() const { return pixels.size() * 2; }
  // Returns a fresh ImageInfo, which callers keep in a local because GetCE takes its address. The
  // high bit is stored bits minus one: 12 - 1 = 11.
  ImageInfo Info() const {
    ImageInfo info;
    info.SetRows(rows);
    info.SetColumns(cols);
    info.SetBitsAllocated(16);
    info.SetBitsStored(12);
    info.SetHighBit(11);
    info.SetSamplesPerPixel(1);
    info.SetPhotoInterpret("MONOCHROME2");
    info.SetModality(modality);
    return info;
  }
};

// Clamps to the 12-bit range and writes the low byte first whatever the host order: 4095 becomes
// FF 0F, and -5 becomes 00 00.
void StoreLE(std::vector<uint16_t>& px, size_t i, int v) {
  v = std::clamp(v, 0, 4095);
  auto* b = reinterpret_cast<uint8_t*>(&px[i]);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

// 512 x 512 CT slice: air outside an elliptic body, smooth organs with noise inside.
const Image& CtImage() {
  // Built on the first call and shared afterwards. The benchmarks fetch it before their loops, so
  // generation is not timed, and the fixed seed makes repeated runs use the same pixels.
  static const Image image = [] {
    Image im;
    im.rows = im.cols = 512;
    im.modality = "CT";
    im.pixels.resize(512 * 512);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 10.0);
    for (int r = 0; r < 512; ++r) {
      for (int c = 0; c < 512; ++c) {
        // Scaled distance from the centre (256, 256): the body reaches 215 rows and 190 columns
        // out, and d2 <= 1 means inside it.
        const double dy = (r - 256) / 215.0, dx = (c - 256) / 190.0;
        const double d2 = dx * dx + dy * dy;
        // Air keeps a fifth of the noise, a deviation of about 2 around 24, so the background is
        // flat but not constant.
        int v = 24 + static_cast<int>(noise(rng) * 0.2);
        if (d2 <= 1.0) {
          double body = 1040 + 40 * std::sin(r * 0.03) * std::cos(c * 0.05);
          const double oy = (r - 230) / 60.0, ox = (c - 300) / 45.0;
          if (ox * ox + oy * oy < 1.0) body += 80;  // an organ
          if (d2 > 0.92) body += 500;               // fat and skin rim
          v = static_cast<int>(body + noise(rng));
        }
        StoreLE(im.pixels, static_cast<size_t>(r) * 512 + c, v);
      }
    }
    return im;
  }();
  return image;
}

// 2048 x 2048 radiograph: collimated field with soft tissue, bone bands and quantum noise.
const Image& RadiographImage() {
  static const Image image = [] {
    Image im;
    im.rows = im.cols = 2048;
    im.modality = "CR";
    im.pixels.resize(2048 * 2048);
    std::mt19937 rng(2);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (int r = 0; r < 2048; ++r) {
      for (int c = 0; c < 2048; ++c) {
        double v;
        if (r < 120 || r > 1930 || c < 150 || c > 1900) {
          v = 80 + 3 * unit(rng);  // behind the collimator
        } else {
          const double x = (c - 1024) / 700.0, y = (r - 1024) / 850.0;
          // At the centre the exponential is 1, giving 3300 - 1400 = 1900; towards the edges it
          // fades and the value climbs back to 3300.
          v = 3300 - 1400 * std::exp(-(x * x + y * y) * 1.6);              // soft tissue
          // The squared sine is zero about every 262 rows (pi / 0.012), where the band takes off
          // up to 700; the second factor fades the bands sideways.
          v -= 700 * std::exp(-std::pow(std::sin(r * 0.012), 2) * 18.0) *  // ribs
               std::exp(-x * x * 2.0);
          // The noise grows with the square root of the signal: at 2500 the deviation is 50 * 0.9
          // = 45.
          v += std::sqrt(std::max(v, 1.0)) * 0.9 * unit(rng);
        }
        StoreLE(im.pixels, static_cast<size_t>(r) * 2048 + c, static_cast<int>(v));
      }
    }
    return im;
  }();
  return image;
}

const Image& Pick(int which) {
  return which == 0 ? CtImage() : RadiographImage();
}

// Runs the full call order, PrepareCompress, Compress, EndCompress, and joins the two outputs into
// one stream. An empty vector means that a step failed.
std::vector<uint8_t> CompressWith(MCompressorExpander& ce, const Image& im) {
  // Counted in 32-bit words, so the room is twice the image plus 4096 bytes: 1052672 bytes for the
  // 524288-byte CT slice.
  std::vector<uint32_t> out(im.size() / 2 + 1024);
  ce.PrepareCompress();
  size_t sb = im.size();
  // db goes in as the capacity in bytes and is then used as the length written, which is where
  // EndCompress continues.
  size_t db = out.size() * 4;
  if (!ce.Compress(im.bytes(), &sb, out.data(), &db)) return {};
  size_t tb = out.size() * 4 - db;
  if (!ce.EndCompress(reinterpret_cast<uint8_t*>(out.data()) + db, &tb)) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(out.data());
  return std::vector<uint8_t>(p, p + db + tb);
}

std::vector<uint8_t> ZlibCompress(const Image& im) {
  // compressBound gives the worst-case size; compress2 replaces n with the real length, to which
  // the buffer is then cut.
  uLongf n = compressBound(im.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, im.bytes(), im.size(), 1);
  out.resize(n);
  return out;
}

double ZlibRatio(const Image& im) {
  return double(im.size()) / ZlibCompress(im).size();
}

// Throughput counts raw image bytes in both directions, so compressing and expanding compare
// directly. The zlib ratio costs a whole extra compression, which is why callers come here after
// the timed loop.
void Report(benchmark::State& state, const Image& im, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(im.size()));
  // A failed run passes size 0 and gets ratio 0 instead of a division by zero. A vs_zlib1 above 1
  // means a smaller stream than zlib's.
  const double ratio = compressed ? double(im.size()) / compressed : 0.0;
  state.counters["ratio"] = ratio;
  state.counters["vs_zlib1"] = ratio / ZlibRatio(im);
}

template <int Type>
void BM_Compress(benchmark::State& state) {
  const Image& im = Pick(static_cast<int>(state.range(0)));
  ImageInfo info = im.Info();
  // One coder serves all iterations, and CompressWith prepares it again each time. info is
  // declared first, so it outlives the coder that was given its address.
  std::unique_ptr<MCompressorExpander> ce(CEManager::GetCEManager()->GetCE(Type, &info));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out = CompressWith(*ce, im);
    benchmark::DoNotOptimize(out.data());
  }
  if (out.empty()) state.SkipWithError(ce->GetErrorText());
  Report(state, im, out.size());
}

template <int Type>
void BM_Expand(benchmark::State& state) {
  const Image& im = Pick(static_cast<int>(state.range(0)));
  ImageInfo info = im.Info();
  std::unique_ptr<MCompressorExpander> ce(CEManager::GetCEManager()->GetCE(Type, &info));
  // Compressed once before the loop by the same coder object, so only expansion is timed.
  const std::vector<uint8_t> stream = CompressWith(*ce, im);
  std::vector<uint16_t> out(im.pixels.size());
  bool ok = !stream.empty();
  for (auto _ : state) {
    ce->PrepareExpand();
    // Both sizes are passed by address, so they are set again for each pass.
    size_t sb = stream.size();
    size_t db = im.size();
    // Once ok is false it stays false and Expand is no longer called; an empty stream is therefore
    // never expanded.
    ok = ok && ce->Expand(stream.data(), &sb, out.data(), &db);
    benchmark::DoNotOptimize(out.data());
  }
  // Compares the last pass with the source pixels, outside the timing.
  if (!ok || out != im.pixels) state.SkipWithError("expand failed");
  Report(state, im, stream.size());
}

void BM_ZlibCompress(benchmark::State& state) {
  const Image& im = Pick(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out = ZlibCompress(im);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, im, out.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  const Image& im = Pick(static_cast<int>(state.range(0)));
  const std::vector<uint8_t> stream = ZlibCompress(im);
  std::vector<uint8_t> out(im.size());
  for (auto _ : state) {
    // uncompress overwrites n with the decoded length, so the capacity is restored each pass.
    uLongf n = out.size();
    uncompress(out.data(), &n, stream.data(), stream.size());
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, im, stream.size());
}

// Argument 0: 512 x 512 CT; 1: 2048 x 2048 radiograph.
BENCHMARK(BM_Compress<kCe16Unsigned>)
    ->Name("TCe16Ll/compress")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<kCe16Unsigned>)
    ->Name("TCe16Ll/expand")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<kCeMultiResolution>)
    ->Name("Tarsk_Clar_Vex/compress")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand<kCeMultiResolution>)
    ->Name("Tarsk_Clar_Vex/expand")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Name("zlib1/compress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Name("zlib1/inflate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
