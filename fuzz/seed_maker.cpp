// Writes the seeds no outside tool can make: Clarvex streams of every compressor type, with
// the parameter bytes the codec_clarvex, expand_multires and expand_arc targets expect, and
// image pack files of both versions.
// Usage: fuzz_seed_maker <corpus folder>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tessal/codecs/compressor_expander.h"
#include "tessal/codecs/image_info.h"
#include "tessal/payloads/ipd_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The codec_clarvex target's type table, in its order.
constexpr int kTypes[] = {kCe16Unsigned, kCe8Unsigned, kCe16Signed,        kCe8Signed,
                          kCeArc12,      kCeArc16,     kCeMultiResolution, kCePlanarRgb};

// Builds a deterministic test pattern, so a rerun writes the same pixels. The column counter runs
// over cols * samples values, so a row of 4 RGB pixels holds 12. With 12 bits, row 5 and value 3
// give (35 + 9) ^ (15 / 5) = 47. Wide samples take two bytes, low byte first.
Bytes Image(int rows, int cols, int samples, bool wide, int bits) {
  Bytes out;
  const int top = (1 << bits) - 1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols * samples; ++c) {
      const int v = ((r * 7 + c * 3) ^ (r * c / 5)) & top;
      out.push_back(static_cast<std::uint8_t>(v));
      if (wide) out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  return out;
}

// Describes one generated image to the codec and compresses it. The three outputs are set only on
// success; each failing step returns false and leaves them as they were.
bool Compress(int type, int rows, int cols, Bytes* stream, int* samplesOut, bool* wideOut) {
  const bool wide = type != kCe8Unsigned && type != kCe8Signed && type != kCePlanarRgb;
  const int samples = type == kCePlanarRgb ? 3 : 1;
  const int bits = type == kCeArc12 ? 12 : wide ? 12 : 8;
  ImageInfo info;
  info.SetRows(rows);
  info.SetColumns(cols);
  info.SetBitsAllocated(wide ? 16 : 8);
  info.SetBitsStored(bits);
  info.SetHighBit(bits - 1);
  info.SetPixelRepresentation(type == kCe16Signed || type == kCe8Signed ? 1 : 0);
  info.SetSamplesPerPixel(samples);
  info.SetPhotoInterpret(samples == 3 ? "RGB" : "MONOCHROME2");
  if (samples == 3) info.SetPlanarConfiguration(1);
  // The manager hands out a raw pointer that this function owns from here on; it may be null.
  std::unique_ptr<MCompressorExpander> ce(CEManager::GetCEManager()->GetCE(type, &info));
  if (!ce || !ce->PrepareCompress()) return false;
  Bytes src = Image(rows, cols, samples, wide, bits);
  // Room for three times the source plus 4096 bytes: a 48 x 40 image of 16-bit samples is 3840
  // bytes and gets 15616.
  Bytes dst(src.size() * 3 + 4096);
  // Both sizes go in as what is available; db comes back as the number of bytes written.
  std::size_t sb = src.size(), db = dst.size();
  if (!ce->Compress(src.data(), &sb, dst.data(), &db)) return false;
  // EndCompress appends its tail behind the first db bytes, so it gets only the space that is
  // left. The stream is then cut to db + tb.
  std::size_t tb = dst.size() - db;
  if (!ce->EndCompress(dst.data() + db, &tb)) return false;
  dst.resize(db + tb);
  *stream = dst;
  *samplesOut = samples;
  *wideOut = wide;
  return true;
}

// Writes the target's parameter bytes followed directly by the stream, replacing an existing file
// and creating its folder if needed.
void Write(const std::filesystem::path& file, const Bytes& head, const Bytes& body) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_maker <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path corpus(argv[1]);
  int written = 0;
  // The position in kTypes is also written as the seed's last parameter byte, so reordering the
  // table changes which type a seed selects.
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    const int type = kTypes[i];
    // The multi-resolution coder needs a side of 128 or more.
    const int rows = type == kCeMultiResolution ? 96 : 48;
    // Both sides stay at 128 or less, so side - 1 fits in the single byte written for it below.
    const int cols = type == kCeMultiResolution ? 128 : 40;
    Bytes stream;
    int samples = 1;
    bool wide = true;
    if (!Compress(type, rows, cols, &stream, &samples, &wide)) {
      std::fprintf(stderr, "type %d: compression failed\n", type);
      return 1;
    }
    const std::string name = "type" + std::to_string(type);
    // codec_clarvex: columns - 1, rows - 1, bits, samples, signed, subtype index.
    Write(corpus / "codec_clarvex" / name,
          {static_cast<std::uint8_t>(cols - 1), 0, static_cast<std::uint8_t>(rows - 1), 0, static_cast<std::uint8_t>(wide ? 16 : 8),
           static_cast<std::uint8_t>(samples == 3), static_cast<std::uint8_t>(type == kCe16Signed || type == kCe8Signed),
           static_cast<std::uint8_t>(i)},
          stream);
    if (type == kCeMultiResolution) {
      // expand_multires: level, row padding, output KiB - 1; whole and half level, a prefix.
      Write(corpus / "expand_multires" / "level0", {0, 0, 23}, stream);
      // Level 1 halves both sides: 48 x 64 samples of two bytes are 6144 bytes, which leaves room
      // for the padding in the 8 KiB that the 7 stands for. Level 0 needs 96 x 128 x 2 = 24576
      // bytes, exactly 24 KiB.
      Write(corpus / "expand_multires" / "level1_padded", {1, 4, 7}, stream);
      // Only the first half of the stream, so the input ends early.
      Write(corpus / "expand_multires" / "prefix",
            {1, 0, 7}, Bytes(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2)));
    }
    if (type == kCeArc12 || type == kCeArc16) {
      // expand_arc: wide, samples / 16 - 1.
      const std::size_t units = static_cast<std::size_t>(rows) * cols / 16 - 1;
      // For 48 x 40 samples the count is 1920 / 16 - 1 = 119, stored low byte first as 119, 0.
      Write(corpus / "expand_arc" / name,
            {static_cast<std::uint8_t>(type == kCeArc16), static_cast<std::uint8_t>(units),
             static_cast<std::uint8_t>(units >> 8)},
            stream);
    }
    // Counts types, not files: the multi-resolution and arc types write extra seeds under the same
    // count.
    ++written;
  }
  // Image packs: numbered frames and a raw block, and frames by name.
  std::filesystem::create_directories(corpus / "image_pack");
  // Image takes rows before columns while AddFrame takes the width first, so the 6-row, 4-column
  // frame is added below as 4, 6.
  const Bytes frame8 = Image(8, 8, 1, false, 8), frame16 = Image(6, 4, 1, true, 12);
  const Bytes rgb = Image(4, 4, 3, false, 8);
  {
    CIpdFile pack;
    // The last argument of Create matches the number of entries added, three here and two in the
    // named pack. The chain stops at the first failure and the program exits with 1.
    if (!pack.Create((corpus / "image_pack" / "numbered.ipd").wstring(), 3) ||
        !pack.AddFrame(0, 0, 8, 8, 8, 1, frame8.data(), L"") ||
        !pack.AddFrame(0, 1, 4, 6, 16, 1, frame16.data(), L"") ||
        !pack.AddRaw(1, 0, frame8.data(), 17, L""))
      return 1;
  }
  {
    CIpdFile pack;
    if (!pack.Create((corpus / "image_pack" / "named.ipd").wstring(), 2) ||
        !pack.AddFrame(1, 2, 8, 8, 8, 1, frame8.data(), L"img1") ||
        !pack.AddFrame(1, 3, 4, 4, 8, 3, rgb.data(), L"colour"))
      return 1;
  }
  std::printf("%d streams and 2 packs written\n", written);
  return 0;
}
