// Incremental rendering of a 3000 x 3000 12-bit code-stream by the region compositor (256000
// samples per step, as the decompress filter asks) at full and 1/4 scale, beside one plain
// OpenJPEG decode of the same code-stream at the same resolution, in the same run.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tessal/codecs/j2k_kit.h"
#include "tessal/codecs/j2k_memory.h"
#include "tessal/compositor/region_compositor.h"

namespace {

// Encodes one synthetic image in memory and times two ways of getting its pixels back. Both
// benchmarks fetch the shared code-stream before their timed loop, so the encoding is done once
// and not measured. Each iteration then sets up its decoder, produces the whole image and tears
// everything down, so set-up cost is part of both results. The benchmark argument is the power of
// two by which the image is reduced, and both sides take the same values so that their rows can be
// compared.
constexpr int kSize = 3000;

const std::vector<std::uint8_t>& CodeStream() {
  static const std::vector<std::uint8_t> bytes = [] {
    kdu::kdu_codestream_encoder enc;
    enc.create({{kSize, kSize, 12, false, 1, 1}}, kdu::kdu_coding_params{}, false, false, false, false);
    kdu::kdu_line_buf line;
    line.create(kSize, true, true);
    // The fixed seed gives the same noise, and so the same image to encode, in every run.
    std::mt19937 rng(5);
    for (int r = 0; r < kSize; ++r) {
      for (int x = 0; x < kSize; ++x)
        line.get_buf16()[x].ival = static_cast<std::int16_t>(((x + r) * 4095) / (2 * kSize) - 2048 +
                                                              static_cast<int>(rng() % 64));
      enc.put_line(0, line);
    }
    std::vector<std::uint8_t> out;
    enc.flush({}, {}, 0, out);
    return out;
  }();
  return bytes;
}

// A read position over bytes it does not own; the three stream callbacks receive it as their user
// data.
struct Mem {
  const std::uint8_t* data;
  std::size_t size, pos = 0;
};
OPJ_SIZE_T Read(void* b, OPJ_SIZE_T n, void* u) {
  auto* m = static_cast<Mem*>(u);
  // OpenJPEG takes -1, not 0, as the end of the stream. The clamp below shortens the last read:
  // with 65536 bytes asked for and 1000 left, 1000 are copied and returned.
  if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
  n = std::min(n, m->size - m->pos);
  std::memcpy(b, m->data + m->pos, n);
  m->pos += n;
  return n;
}
OPJ_OFF_T Skip(OPJ_OFF_T n, void* u) {
  auto* m = static_cast<Mem*>(u);
  m->pos += static_cast<std::size_t>(n);
  return n;
}
OPJ_BOOL Seek(OPJ_OFF_T n, void* u) {
  static_cast<Mem*>(u)->pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}

void OpenJpegDecode(benchmark::State& state) {
  const auto& cs = CodeStream();
  const int reduce = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Mem mem{cs.data(), cs.size()};
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    p.cp_reduce = static_cast<OPJ_UINT32>(reduce);
    opj_setup_decoder(codec, &p);
    opj_stream_t* s = opj_stream_create(1 << 16, OPJ_TRUE);
    // The free function is null because mem lives on the stack and is not the stream's to release.
    opj_stream_set_user_data(s, &mem, nullptr);
    // OpenJPEG works out the bytes left from this length, which it cannot learn from the
    // callbacks.
    opj_stream_set_user_data_length(s, cs.size());
    opj_stream_set_read_function(s, Read);
    opj_stream_set_skip_function(s, Skip);
    opj_stream_set_seek_function(s, Seek);
    opj_image_t* img = nullptr;
    const bool ok = opj_read_header(s, codec, &img) && opj_decode(codec, s, img);
    if (!ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img->comps[0].data);
    opj_image_destroy(img);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
  }
}

void CompositorRender(benchmark::State& state) {
  const auto& cs = CodeStream();
  // Argument 0 gives scale 1 and argument 2 gives 1/4. That matches cp_reduce = 2, where OpenJPEG
  // drops two resolution levels and 3000 becomes 750.
  const float scale = 1.0f / static_cast<float>(1 << state.range(0));
  for (auto _ : state) {
    zorkdu::zor_buffer_file_source source(cs.data(), static_cast<kdu::kdu_long>(cs.size()));
    zor_region_compositor16 comp;
    comp.create(&source, 256000);
    comp.add_compositing_layer(0, {}, {}, false, false, false, 0, 2);
    comp.set_single_component(0, 0, false);
    comp.set_orientation_and_scale(false, false, false, scale);
    zor_dims extent;
    if (!comp.get_composition_extent(extent)) state.SkipWithError("no extent");
    comp.set_view_region(extent, -1);
    zor_dims r;
    int steps = 0;
    while (comp.render_increment(256000, r)) ++steps;
    // Assigned, not added, so the report shows the steps of one render and not a sum over
    // iterations.
    state.counters["steps"] = steps;
    zor_dims region;
    benchmark::DoNotOptimize(comp.get_view_buffer(region));
  }
}

}  // namespace

BENCHMARK(OpenJpegDecode)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(CompositorRender)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
