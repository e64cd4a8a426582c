// JPEG 2000 streaming in one process: a 2048 x 2048 16-bit code-stream of 12 quality layers
// served by the source filter's stream pin (windows growing in layers and size) through the
// serve object and decoded by the JPIP decompress filter, beside OpenJPEG decoding the same
// code-stream at reduction 2 and in full, in the same run. Counters: time to the first image
// and to the last, the two OpenJPEG times, and the ratios first / reduction 2 and
// last / full.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "tessal/codecs/j2k_kit.h"
#include "tessal/filters/jpip_filters.h"
#include "tessal/filters/sample_header.h"
#include "tessal/filters/tests/filter_test_graph.h"

namespace {

constexpr int kSize = 2048;
using Clock = std::chrono::steady_clock;

// The static local runs its lambda on the first call only, so the image is encoded and written
// once per process and later calls return the same path.
const std::string& CodeStreamFile() {
  static const std::string path = [] {
    kdu::kdu_codestream_encoder enc;
    kdu::kdu_coding_params coding;
    coding.layers = 12;
    enc.create({{kSize, kSize, 16, false, 1, 1}}, coding, false, false, false, false);
    kdu::kdu_line_buf line;
    line.create(kSize, true, false);
    // The fixed seed gives the same noise, 0 to 255 per sample, in every run, so the code-stream
    // under test stays comparable between runs.
    std::mt19937 rng(5);
    // Each sample is a diagonal ramp plus noise. The product fits an int: at x + r = 4094 it is
    // 268,300,290, which divided by 4096 gives 65503 and, after subtracting 32768, 32735 before
    // the noise.
    for (int r = 0; r < kSize; ++r) {
      for (int x = 0; x < kSize; ++x)
        line.get_buf32()[x].ival = ((x + r) * 65535) / (2 * kSize) - 32768 + static_cast<int>(rng() % 256);
      enc.put_line(0, line);
    }
    std::vector<kdu::kdu_long> layers;
    // The first eleven entries grow in equal steps of 2048 * 2048 / 8 = 524288, from 524288 up to
    // 5767168; the twelfth is passed as 0 instead of a size.
    for (int l = 1; l <= 12; ++l) layers.push_back(l == 12 ? 0 : static_cast<kdu::kdu_long>(kSize) * kSize * l / 8);
    std::vector<std::uint8_t> out;
    enc.flush(layers, {}, 0, out);
    const std::string p = "/tmp/jpip_bench_" + std::to_string(plat::ProcessId()) + ".j2k";
    // The stream is local to the lambda, so its destructor flushes and closes the file before a
    // caller gets the path.
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return p;
  }();
  return path;
}

// Reads back the file that the source filter loads, so both decoders work on the same bytes. The
// first call also creates the file if nothing has asked for it yet.
const std::vector<std::uint8_t>& CodeStreamBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream f(CodeStreamFile(), std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// A read cursor over a borrowed buffer. It owns nothing, so the buffer must outlive the OpenJPEG
// stream that uses it.
struct Mem {
  const std::uint8_t* data;
  std::size_t size, pos = 0;
};
// Copies what is left when less than n remains. With 100 bytes left and 65536 requested it returns
// 100, and the next call returns -1 cast to the unsigned size, which is how OpenJPEG recognises
// the end of the stream.
OPJ_SIZE_T Read(void* b, OPJ_SIZE_T n, void* u) {
  auto* m = static_cast<Mem*>(u);
  // The comparison is >= because Skip and Seek do not clamp pos; past the end, the subtraction
  // below would wrap to a huge count.
  if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
  n = std::min(n, m->size - m->pos);
  std::memcpy(b, m->data + m->pos, n);
  m->pos += n;
  return n;
}
// A negative n moves the position back, since the converted value wraps in the unsigned addition.
OPJ_OFF_T Skip(OPJ_OFF_T n, void* u) {
  static_cast<Mem*>(u)->pos += static_cast<std::size_t>(n);
  return n;
}
OPJ_BOOL Seek(OPJ_OFF_T n, void* u) {
  static_cast<Mem*>(u)->pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}

// Times a whole OpenJPEG run, from creating the codec to destroying it. A reduce of 2 drops the
// two highest resolution levels, so 2048 x 2048 comes out as 512 x 512; 0 keeps the full size.
double OpenJpegSeconds(int reduce) {
  // Fetched before the clock starts, so that encoding and reading the file on the first call are
  // not counted.
  const auto& cs = CodeStreamBytes();
  const auto start = Clock::now();
  Mem mem{cs.data(), cs.size()};
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  p.cp_reduce = static_cast<OPJ_UINT32>(reduce);
  opj_setup_decoder(codec, &p);
  opj_stream_t* s = opj_stream_create(1 << 16, OPJ_TRUE);
  // No free function is given because mem lives on this stack frame; the stream is destroyed
  // before the function returns.
  opj_stream_set_user_data(s, &mem, nullptr);
  opj_stream_set_user_data_length(s, cs.size());
  opj_stream_set_read_function(s, Read);
  opj_stream_set_skip_function(s, Skip);
  opj_stream_set_seek_function(s, Seek);
  opj_image_t* img = nullptr;
  if (opj_read_header(s, codec, &img)) opj_decode(codec, s, img);
  if (img) opj_image_destroy(img);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Notes when images arrive.
class TimingPin : public tsl::CBaseInputPin {
 public:
  TimingPin() : CBaseInputPin(0xFFFFFFFFu, L"TimingPin", nullptr, nullptr) {}
  HRESULT GetFilter(tsl::IBaseFilter** filter) override {
    *filter = nullptr;
    return S_OK;
  }
  // A whole batch gets one arrival time, and images grows by its count. The first time is set only
  // while images is still 0, the last on each call. The samples themselves are not touched.
  HRESULT ReceiveMultiple(tsl::IMediaSample**, std::int32_t count, std::int32_t* processed) override {
    std::lock_guard<std::mutex> g(lock);
    const auto now = Clock::now();
    if (images == 0) first = now;
    last = now;
    images += count;
    if (processed) *processed = count;
    return S_OK;
  }
  // Guards images and the two times while ReceiveMultiple updates them and JpipStream polls.
  std::mutex lock;
  int images = 0;
  Clock::time_point first, last;

 protected:
  void OnReset() override { ResetPin(); }
};

void JpipStream(benchmark::State& state) {
  // Asking for the file here keeps the encoding out of the timed loop.
  const std::string& file = CodeStreamFile();
  double first = 0, last = 0, r2 = 0, full = 0;
  int rounds = 0;
  for (auto _ : state) {
    auto* graph = new filtertest::RecordingGraph(65594);
    auto* source = new tsl::CJ2KSourceFilter;
    // The reference taken here, like those on the decoder and the pin, is matched by
    // NonDelegatingRelease at the end of the iteration.
    source->NonDelegatingAddRef();
    source->SetIdent(3);
    const std::wstring path(file.begin(), file.end());
    source->Load(path.c_str(), nullptr);
    auto* decoder = new tsl::CJ2KDecompressFilter;
    decoder->NonDelegatingAddRef();
    auto* pin = new TimingPin;
    pin->NonDelegatingAddRef();
    graph->AddFilter(decoder, L"Decoder");
    // By now the file is loaded and the decoder is in the graph. The measured times therefore
    // include adding the source, waiting for its output pin and connecting the pins, but not the
    // load call.
    const auto start = Clock::now();
    graph->AddFilter(source, L"Source");
    while (source->GetOutputPinCount() < 1) plat::Sleep(1);
    std::int32_t in = 0, out = 0;
    decoder->AddPins(0, 1, &in, &out);
    tsl::IPin* sp = source->GetOutputPin(0);
    tsl::IPin *din = nullptr, *dout = nullptr;
    decoder->GetPin(0, tsl::PINDIR_INPUT, &din);
    decoder->GetPin(0, tsl::PINDIR_OUTPUT, &dout);
    tsl::SMediaType mt;
    sp->EnumMediaTypes(&mt, 0, nullptr, nullptr);
    // The decoder's output type starts as a copy of the source's type, so the fields not
    // overwritten below carry over.
    tsl::SMediaType image = mt;
    image.kind = 6;
    image.colorSpace = 17;
    image.bits = 16;
    image.samples = 1;
    sp->Connect(din, &mt, nullptr);
    dout->Connect(pin, &image, nullptr);
    // Done: all windows served, no window left to decode, no image for 50 ms.
    int seen = -1;
    // Starting seen at -1 makes the first poll fail even with no image, so at least two polls are
    // needed. If the final image arrives at 120 ms, the poll at 150 ms records the new count and
    // the one at 200 ms can end the loop.
    for (;;) {
      // The sleep comes before the lock is taken, so ReceiveMultiple is not held up during the
      // wait.
      plat::Sleep(50);
      std::lock_guard<std::mutex> g(pin->lock);
      if (source->AllComponentsFinished() && !decoder->IsComponentReady(0) && pin->images == seen) break;
      seen = pin->images;
    }
    // Both times come from the pin's own stamps, so the idle polling at the end adds nothing to
    // them, although it does count in the benchmark's own time.
    first += std::chrono::duration<double>(pin->first - start).count();
    last += std::chrono::duration<double>(pin->last - start).count();
    sp->Release();
    din->Release();
    dout->Release();
    // Teardown keeps an order: pin references go first, then the filters and the pin are reset,
    // the filters leave the graph, their references are released, and the graph is dropped last.
    source->Reset();
    decoder->Reset();
    pin->Reset();
    source->LeaveGraph();
    decoder->LeaveGraph();
    source->NonDelegatingRelease();
    decoder->NonDelegatingRelease();
    pin->NonDelegatingRelease();
    graph->Drop();
    // OpenJPEG runs in every round, so its averages cover the same rounds as the filter's, while
    // the pause keeps it out of the benchmark's own time.
    state.PauseTiming();
    r2 += OpenJpegSeconds(2);
    full += OpenJpegSeconds(0);
    state.ResumeTiming();
    ++rounds;
  }
  state.counters["first_ms"] = first / rounds * 1000;
  state.counters["last_ms"] = last / rounds * 1000;
  state.counters["opj_r2_ms"] = r2 / rounds * 1000;
  state.counters["opj_full_ms"] = full / rounds * 1000;
  // The ratios divide the sums directly, since the number of rounds cancels out. Sums of 0.3 s and
  // 0.6 s give 0.5.
  state.counters["first_vs_r2"] = first / r2;
  state.counters["last_vs_full"] = last / full;
}

// The iteration count is fixed because each round builds a whole graph and adds two OpenJPEG
// decodes.
BENCHMARK(JpipStream)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
