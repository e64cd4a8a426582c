// The server side of JPIP streaming: a raw JPEG 2000 code-stream file split into data-bins
// (main and tile-part headers, packet headers of every precinct) by the serve target, then
// served in three windows. The input is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/sysinfo.h"
#include "tessal/codecs/jpip_serve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  static const std::string path = "/tmp/fuzz_j2k_codestream_" + std::to_string(plat::ProcessId()) + ".j2k";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  kdu::kdu_servex target;
  if (target.open(path) == 0) {
    kdu::kdu_serve serve;
    serve.initialize(&target, 4000, 0, true);
    const int fractions[3] = {4, 2, 1};
    for (int k : fractions) {
      kdu::kdu_window w;
      const kdu::jpip_rect r = target.structure().image_rect();
      w.frame_size_x = static_cast<int>(r.width() / k);
      w.frame_size_y = static_cast<int>(r.height() / k);
      w.max_layers = 3 / k + 1;
      serve.set_window(w);
      int budget = 1 << 20;
      try {
        (void)serve.generate_increments(65536, budget, true, true, true);
      } catch (const char*) {
      }
      (void)serve.window_done();
    }
  }
  std::remove(path.c_str());
  return 0;
}
