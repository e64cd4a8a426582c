// j2k-stream: JPEG 2000 streaming over JPIP messages from the command line.
//
//   j2k-stream serve <in.j2k> <out.jpp> [sample size]
//       Serves the code-stream as the stream pins do (each component in growing windows:
//       quarter size with 5 layers, then more layers, then half, three quarters and full
//       size) and writes the JPIP messages, one group per window, each ended by its
//       end-of-response message.
//   j2k-stream decode <in.jpp> <prefix>
//       Gathers the messages group by group and, after each group, decodes every component
//       the cache holds into <prefix>_<group>_c<component>.pgm (16-bit samples).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tessal/codecs/j2k_kit.h"
#include "tessal/codecs/jpip_cache.h"
#include "tessal/codecs/jpip_messages.h"
#include "tessal/compositor/region_compositor.h"
#include "tessal/filters/jpip_filters.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends each chunk to the output file in the order received. A three-byte chunk starting with 0
// is taken as an end-of-response message (zero identifier, reason code, body length) and its
// reason is kept. out must be set before the first call.
struct Writer : tsl::IChunkReceiver {
  std::ofstream* out = nullptr;
  int reason = 0;
  HRESULT ReceiveChunks(tsl::SKduIncrementRequest* request) override {
    for (const Bytes& c : *request->chunks) {
      out->write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
      if (c.size() == 3 && c[0] == 0) reason = c[1];
    }
    return S_OK;
  }
};

// Requests growing windows, one component after another. The server object is reference counted:
// the AddRef here is matched by one release on the failure path and one at the end, so a new early
// return needs its own.
int Serve(const std::string& in, const std::string& out, std::uint32_t sampleSize) {
  auto* serve = new tsl::CKduServe;
  serve->NonDelegatingAddRef();
  const std::wstring path(in.begin(), in.end());
  const HRESULT hr = serve->Open(path.c_str(), sampleSize);
  if (hr != S_OK) {
    std::fprintf(stderr, "j2k-stream: cannot serve %s (0x%08X)\n", in.c_str(), static_cast<unsigned>(hr));
    serve->NonDelegatingRelease();
    return 1;
  }
  std::ofstream file(out, std::ios::binary);
  Writer writer;
  writer.out = &file;
  int groups = 0;
  for (int c = 0; c < serve->GetComponentCount(); ++c) {
    int height = 0, width = 0;
    serve->GetComponentDimensions(c, &height, &width);
    int total = 5;
    // f takes the values 0.25, 0.5, 0.75 and 1; the bound lies just above 1 so that full size is
    // included.
    for (double f = 0.25; f < 1.0001; f += 0.25) {
      // The layer limit starts again at 5 for each size. With 12 layers the limits are 5, 10 and
      // 12; with 3 layers a single request at 5 is enough.
      for (int limit = 5;;) {
        kdu::kdu_window window;
        // Adding 0.5 rounds to the nearest pixel: a height of 1023 at a quarter gives 255.75 and
        // so 256.
        window.frame_size_y = static_cast<int>(height * f + 0.5);
        window.frame_size_x = static_cast<int>(width * f + 0.5);
        window.components = {c};
        window.max_layers = limit;
        tsl::SKduIncrementRequest request;
        request.window = &window;
        serve->GenerateIncrements(&writer, &request);
        ++groups;
        total = serve->GetTotalQualityLayers();
        if (limit >= total) break;
        limit = std::min(limit + 5, total);
        // The integer division gives 2, so a single leftover layer joins the current request: 11
        // layers are asked for as 5 and then 11, without a stop at 10.
        if (total > 1 && total - limit < 5 / 2) limit = total;
      }
    }
  }
  std::printf("%d groups, %.2f MB/s\n", groups, serve->GetTransferRate());
  serve->NonDelegatingRelease();
  return file ? 0 : 1;
}

// gap is the distance between row starts in samples and may exceed width, so rows are addressed
// through it. With a maximum of 65535, PGM stores each sample in two bytes, high byte first:
// 0x1234 is written as 0x12, 0x34.
void WritePgm(const std::string& name, const std::uint16_t* samples, int width, int height, int gap) {
  std::ofstream f(name, std::ios::binary);
  f << "P5\n" << width << " " << height << "\n65535\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint16_t v = samples[static_cast<std::size_t>(y) * gap + x];
      f.put(static_cast<char>(v >> 8));
      f.put(static_cast<char>(v));
    }
}

// The cache and the parse state live across the whole file. Each group adds to what earlier ones
// delivered, and JPIP headers may leave out class and code-stream numbers that carry over from the
// preceding message.
int Decode(const std::string& in, const std::string& prefix) {
  std::ifstream f(in, std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  kdu::kdu_cache cache;
  kdu::jpip_parse_state state;
  std::size_t pos = 0;
  int group = 0;
  while (pos < data.size()) {
    kdu::jpip_message m;
    if (kdu::jpip_read_message(data.data() + pos, data.size() - pos, state, m) != kdu::jpip_read_result::ok) {
      std::fprintf(stderr, "j2k-stream: bad message at byte %zu\n", pos);
      return 1;
    }
    pos += m.header_length + static_cast<std::size_t>(m.length);
    if (!m.eor) {
      // JPIP gives the extended form of a class an odd number, and the shift folds it onto the
      // plain one: 4 and 5, both tile data, become 2.
      if (!cache.add_to_databin(static_cast<int>(m.cls >> 1), m.codestream, m.bin_id, m.body, m.offset, m.length,
                                m.complete)) {
        std::fprintf(stderr, "j2k-stream: increment refused at byte %zu\n", pos);
        return 1;
      }
      continue;
    }
    ++group;
    const kdu::jpip_codestream_structure* s = cache.structure();
    // The group has already been counted even if the cache cannot describe the code-stream yet, so
    // the numbers in the file names still follow the windows served.
    if (!s) continue;
    const int comps = s->num_components();
    try {
      for (int c = 0; c < comps; ++c) {
        zor_region_compositor16 compositor;
        compositor.create(&cache, 256000);
        compositor.add_compositing_layer(0, zor_dims(), zor_dims(), false, false, false, 0, 2);
        compositor.set_single_component(0, c, false);
        compositor.set_orientation_and_scale(false, false, false, 1.0f);
        zor_dims region;
        if (!compositor.get_composition_extent(region)) continue;
        compositor.set_view_region(region, -1);
        zor_dims fresh;
        // The call itself does the rendering, one increment at a time, until it returns false; the
        // body has nothing to add.
        while (compositor.render_increment(256000, fresh)) {
        }
        zor_dims view;
        zor_compositor_buf16* buf = compositor.get_view_buffer(view);
        int gap = 0;
        const std::uint16_t* px = buf ? buf->get_buf(gap) : nullptr;
        if (!px) continue;
        WritePgm(prefix + "_" + std::to_string(group) + "_c" + std::to_string(c) + ".pgm", px, view.size.x,
                 view.size.y, gap);
      }
    } catch (const char* text) {
      std::fprintf(stderr, "j2k-stream: %s\n", text);
      return 1;
    }
  }
  std::printf("%d groups\n", group);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "serve" && (argc == 4 || argc == 5))
    return Serve(argv[2], argv[3], argc == 5 ? static_cast<std::uint32_t>(std::stoul(argv[4])) : 65594u);
  if (verb == "decode" && argc == 4) return Decode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: j2k-stream serve <in.j2k> <out.jpp> [sample size]\n"
                       "       j2k-stream decode <in.jpp> <prefix>\n");
  return 2;
}
