// slicerender: one frame through the slice functions into an 8-bit image.
//
//   slicerender (--dicom FILE | --raw FILE --columns C --rows R --bits B [--bytes 1|2]
//                [--signed]) --low L --high H [--sigmoid] [--invert] [--zoom WxH] [--mirror]
//                [--flip] [--mode1 OFFSET,SCALE] [--pgm OUT.pgm] [--png OUT.png]
//   slicerender (--dicom FILE | --raw ...) --thumbnail STEM [--box WxH]
//
// The thumbnail mode writes STEM.jpg: the frame fitted into the box (128x128 unless given),
// windowed automatically from the histogram of its centre, quality 50.
// A DICOM file is read with the engine's DICOM reader (native pixel data, one sample per
// pixel); raw pixels are rows top first, samples little-endian. The window bounds are in
// stored values. Exit code 0 on success, 1 for bad arguments, 2 for unreadable input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"
#include "tessal/payloads/png_coding.h"
#include "platform/base/text.h"
#include "viewer/foundation/slice_model.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/thumbnail_jpeg.h"
#include "viewer/imaging/zoom.h"

namespace {

// The defaults double as "not given" marks: bytes 0 is derived from the bits, zoomWidth 0 means no
// zoom, and an empty path means that input or output is not wanted. The window bounds need their
// own flags because 0 is a valid bound.
struct SOptions {
  std::string dicom;
  std::string raw;
  int columns = 0;
  int rows = 0;
  int bits = 0;
  int bytes = 0;
  bool isSigned = false;
  bool haveLow = false;
  bool haveHigh = false;
  int low = 0;
  int high = 0;
  bool sigmoid = false;
  bool invert = false;
  int zoomWidth = 0;
  int zoomHeight = 0;
  bool mirror = false;
  bool flip = false;
  bool mode1 = false;
  int offset = 0;
  int scale = 256;
  std::string pgm;
  std::string png;
  std::string thumbnail;
  int boxWidth = 128;
  int boxHeight = 128;
};

// The frame: a working plane held bottom-up, as the slice functions read it.
class CFrame : public CSliceModel {
 public:
  std::int32_t GetColumns() const override { return columns; }
  std::int32_t GetRows() const override { return rows; }
  // The layer is given the address of the vector's storage, so plane must have its final size
  // before a slice function runs; a later resize could move the storage.
  CLayerPtr OpenWorkingPlane() override {
    return CLayerPtr(new CLayerDataModel(plane.data(), plane.size()));
  }
  std::int32_t GetWorkingPlaneSize() const override {
    return static_cast<std::int32_t>(plane.size());
  }
  bool IsOutputMode1() const override { return mode1; }
  std::int32_t GetOutputOffset() const override { return offset; }
  std::int32_t GetOutputScale() const override { return scale; }
  bool IsFlippedVertically() const override { return flip; }
  bool IsMirrored() const override { return mirror; }

  int columns = 0;
  int rows = 0;
  std::vector<std::uint8_t> plane;
  bool mode1 = false;
  int offset = 0;
  int scale = 256;
  bool flip = false;
  bool mirror = false;
};

// An 8-bit bitmap whose first row in memory is the top row of the output image.
class CBitmap : public SliceBitmapModel {
 public:
  // Members are initialised in declaration order, so width and height already hold their values
  // when GetStride is called to size the buffer. Keep pixels declared after them.
  CBitmap(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(GetStride()) * h) {}
  std::int32_t GetWidth() const override { return width; }
  std::int32_t GetHeight() const override { return height; }
  std::int32_t GetRowBytes() const override { return width; }
  // With a height of 4 and a stride of 12 the last row starts at byte 36. The cast makes the
  // product a size_t, so large images do not overflow an int.
  std::uint8_t* GetStartRow(bool last) override {
    return pixels.data() + (last ? static_cast<std::size_t>(height - 1) * GetStride() : 0);
  }
  int width;
  int height;
  std::vector<std::uint8_t> pixels;
};

// Appends to out, which may hold part of the file when the result is false. fread returns 0 both
// at the end and on an error, so ferror has to tell the two apart.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The image pixel module's elements and the native pixel data of a DICOM file.
class CPixelReader : public dicomparser::Handler {
 public:
  bool OnEvent(const dicomparser::Event& e) override {
    // Only top-level elements count. A nested item, such as an icon image, can carry its own rows,
    // columns and pixel data, which would overwrite those of the main image.
    if (e.kind != dicomparser::EventKind::kElement || e.depth() != 0) return true;
    auto us = [&]() -> int {
      // An unread or short value becomes -1, which main's range checks refuse for the sample
      // count, sizes and bit depths. The bytes 00 02 read as 2 in big-endian order and as 512 in
      // little-endian order.
      if (!e.valueRead || e.length < 2) return -1;
      return e.bigEndian ? (e.value[0] << 8) | e.value[1] : e.value[0] | (e.value[1] << 8);
    };
    switch (e.tag) {
      case 0x00280002:
        samples = us();
        break;
      case 0x00280010:
        rows = us();
        break;
      case 0x00280011:
        columns = us();
        break;
      case 0x00280100:
        allocated = us();
        break;
      case 0x00280101:
        stored = us();
        break;
      case 0x00280103:
        representation = us();
        break;
      // Only the position and length are kept; main takes the pixels from its own copy of the
      // file, so the offset must be checked against that copy's size.
      case dicomparser::kPixelDataTag:
        encapsulated = e.encapsulated;
        bigEndian = e.bigEndian;
        pixelOffset = e.valueOffset;
        pixelLength = e.length;
        break;
      default:
        break;
    }
    return true;
  }
  // A file without the samples or representation element counts as one unsigned sample per pixel.
  // The other fields start at -1, so a missing one makes main refuse the file.
  int samples = 1, rows = -1, columns = -1, allocated = -1, stored = -1, representation = 0;
  bool encapsulated = false;
  bool bigEndian = false;
  std::uint64_t pixelOffset = 0;
  std::uint32_t pixelLength = 0;
};

int Usage(const char* why) {
  std::fprintf(stderr, "slicerender: %s\n", why);
  return 1;
}

// The whole text must be a decimal number: "12x" and an empty string are refused, and out then
// keeps its value.
bool ParseInt(const char* s, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0') return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i onto the value so that the loop does not read it as an option; null means the
    // arguments have run out.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](int& out) {
      const char* v = next();
      return v != nullptr && ParseInt(v, out);
    };
    bool ok = true;
    if (a == "--dicom") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.dicom = v;
    } else if (a == "--raw") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.raw = v;
    } else if (a == "--columns") {
      ok = number(o.columns);
    } else if (a == "--rows") {
      ok = number(o.rows);
    } else if (a == "--bits") {
      ok = number(o.bits);
    } else if (a == "--bytes") {
      ok = number(o.bytes);
    } else if (a == "--signed") {
      o.isSigned = true;
    } else if (a == "--low") {
      // The result goes into both flags, so a bound counts as given only when its number was
      // parsed.
      ok = o.haveLow = number(o.low);
    } else if (a == "--high") {
      ok = o.haveHigh = number(o.high);
    } else if (a == "--sigmoid") {
      o.sigmoid = true;
    } else if (a == "--invert") {
      o.invert = true;
    } else if (a == "--zoom") {
      const char* v = next();
      // sscanf has to fill both numbers: "256x" fills one and is refused. Since both must be
      // positive, a later test of the width alone tells whether a zoom was asked for.
      ok = v != nullptr && std::sscanf(v, "%dx%d", &o.zoomWidth, &o.zoomHeight) == 2 &&
           o.zoomWidth > 0 && o.zoomHeight > 0;
    } else if (a == "--mirror") {
      o.mirror = true;
    } else if (a == "--flip") {
      o.flip = true;
    } else if (a == "--mode1") {
      const char* v = next();
      ok = v != nullptr && std::sscanf(v, "%d,%d", &o.offset, &o.scale) == 2;
      o.mode1 = true;
    } else if (a == "--thumbnail") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.thumbnail = v;
    } else if (a == "--box") {
      const char* v = next();
      ok = v != nullptr && std::sscanf(v, "%dx%d", &o.boxWidth, &o.boxHeight) == 2 &&
           o.boxWidth > 0 && o.boxHeight > 0;
    } else if (a == "--pgm") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.pgm = v;
    } else if (a == "--png") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.png = v;
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
    if (!ok) return Usage(("bad value for " + a).c_str());
  }
  // The two tests are equal when both inputs are given or neither is, so this one comparison
  // refuses both cases.
  if (o.dicom.empty() == o.raw.empty()) return Usage("give one of --dicom and --raw");
  const bool thumbnail = !o.thumbnail.empty();
  // A thumbnail finds its own window and names its own output, so neither the bounds nor an image
  // path is required for it.
  if (!thumbnail && (!o.haveLow || !o.haveHigh)) return Usage("give --low and --high");
  if (!thumbnail && o.pgm.empty() && o.png.empty()) return Usage("give --pgm, --png or --thumbnail");

  std::vector<std::uint8_t> file;
  const std::string input = o.dicom.empty() ? o.raw : o.dicom;
  if (!ReadFile(input, file)) {
    std::fprintf(stderr, "slicerender: cannot read %s\n", input.c_str());
    return 2;
  }
  // For raw input the whole file is pixel data; a DICOM file narrows this range below. The pointer
  // refers into file, which must not change while it is in use.
  const std::uint8_t* pixels = file.data();
  std::size_t pixelBytes = file.size();
  bool bigEndian = false;
  if (!o.dicom.empty()) {
    dicomparser::MemorySource source(file.data(), file.size());
    CPixelReader reader;
    dicomparser::ParseInfo info;
    if (FAILED(dicomparser::ParseDicom(source, reader, {}, &info))) {
      std::fprintf(stderr, "slicerender: %s\n", info.message.c_str());
      return 2;
    }
    // These checks come before the pointer is formed from the offset. Encapsulated data is stored
    // as fragments and not as plain rows. The bit depth must fit its container, so 12 stored bits
    // in 16 pass and 12 in 8 do not. The offset is 64 bits wide, so the sum with a 32-bit length
    // is made in 64 bits.
    if (reader.encapsulated || reader.samples != 1 || reader.rows <= 0 || reader.columns <= 0 ||
        (reader.allocated != 8 && reader.allocated != 16) || reader.stored < 1 ||
        reader.stored > reader.allocated || reader.pixelLength == 0 ||
        reader.pixelOffset + reader.pixelLength > file.size()) {
      std::fprintf(stderr, "slicerender: unsupported pixel data\n");
      return 2;
    }
    // The file's own description replaces any given on the command line.
    o.columns = reader.columns;
    o.rows = reader.rows;
    o.bytes = reader.allocated / 8;
    o.bits = reader.stored;
    o.isSigned = reader.representation == 1;
    pixels = file.data() + reader.pixelOffset;
    pixelBytes = reader.pixelLength;
    bigEndian = reader.bigEndian;
  }
  // Without --bytes the smallest container is chosen: 12 bits take two bytes, 8 bits take one.
  // Giving --bytes 2 with 8 bits is also accepted.
  if (o.bytes == 0) o.bytes = o.bits > 8 ? 2 : 1;
  if (o.columns <= 0 || o.rows <= 0 || (o.bytes != 1 && o.bytes != 2) || o.bits < 1 ||
      o.bits > 8 * o.bytes) {
    return Usage("bad pixel description");
  }
  const std::size_t rowBytes = static_cast<std::size_t>(o.columns) * o.bytes;
  // More data than one frame is accepted and the rest ignored, so the first frame is used. For 512
  // x 512 pixels of two bytes at least 524288 bytes are needed.
  if (pixelBytes < rowBytes * o.rows) {
    std::fprintf(stderr, "slicerender: the pixel data is shorter than the frame\n");
    return 2;
  }

  CFrame frame;
  frame.columns = o.columns;
  frame.rows = o.rows;
  frame.mode1 = o.mode1;
  frame.offset = o.offset;
  frame.scale = o.scale;
  frame.mirror = o.mirror;
  frame.flip = o.flip;
  frame.plane.resize(rowBytes * o.rows);
  // Rows top first in the input, bottom-up in the plane; samples little-endian.
  for (int y = 0; y < o.rows; ++y) {
    // With four rows, input row 0 lands in plane row 3 and input row 3 in plane row 0.
    std::uint8_t* dst = frame.plane.data() + (o.rows - 1 - y) * rowBytes;
    std::memcpy(dst, pixels + y * rowBytes, rowBytes);
    // The swap is done on the copy, since the input is read-only here. The big-endian bytes 01 2C
    // become 2C 01, which is 300 in the little-endian order the plane uses.
    if (bigEndian && o.bytes == 2) {
      for (std::size_t i = 0; i + 1 < rowBytes; i += 2) std::swap(dst[i], dst[i + 1]);
    }
  }

  SSlicePixelInfo info;
  info.rows = o.rows;
  info.columns = o.columns;
  // The plane is a plain copy of the stored samples, without rescaling, so the working and stored
  // formats are set alike. The last argument is the reverse of isSigned.
  info.SetWorkingFormat(o.bytes, o.bits, !o.isSigned);
  info.SetStoredFormat(o.bytes, o.bits, !o.isSigned);
  // This path ends here: the window, sigmoid, invert and zoom options have no effect on a
  // thumbnail.
  if (thumbnail) {
    const std::wstring stem = plat::Utf8ToWide(o.thumbnail);
    return CopyToJpeg(info, o.boxWidth, o.boxHeight, frame.plane.data(),
                      static_cast<int>(frame.plane.size()), stem)
               ? 0
               : 2;
  }
  CZoom zoom;
  zoom.Init(o.columns, o.rows);
  // The slice function is handed pointers to frame, info and zoom. They are declared before f and
  // so are destroyed after it; keep that order.
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  if (!f) return Usage("no slice function for this pixel description");

  SliceFunc::PaletteTable palette;
  // The plain table is built when no sigmoid was asked for and also when the sigmoid version
  // reports failure, so both cases go on with the same bounds and inversion.
  if (!o.sigmoid || !f->RebuildPaletteTableForSigmoid(o.low, o.high, palette, o.invert)) {
    f->RebuildPaletteTable(o.low, o.high, palette, nullptr, false, o.invert);
  }
  int width = o.columns;
  int height = o.rows;
  const bool zoomed = o.zoomWidth > 0;
  if (zoomed) {
    // The whole frame is the source area. The resulting size is read back from zoom and not taken
    // from the options, so this call must come before the bitmap is created.
    f->Zoom(0, 0, o.zoomWidth, o.zoomHeight, 0, 0, o.columns, o.rows);
    width = zoom.GetOutputWidth();
    height = zoom.GetOutputHeight();
  }
  CBitmap bitmap(width, height);
  f->RenderToBitmap(zoomed, bitmap, palette, nullptr);

  // Rows in the bitmap are a stride apart, but both image formats below take them without gaps. If
  // a width of 5 had a stride of 8, row 2 would be copied from byte 16 to byte 10.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.data() + static_cast<std::size_t>(y) * width,
                bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.GetStride(), width);
  }
  if (!o.pgm.empty()) {
    std::FILE* out = std::fopen(o.pgm.c_str(), "wb");
    if (out == nullptr) return 2;
    // The binary PGM header gives the size and the largest value, 255; one byte per pixel follows,
    // top row first. The file is opened in binary mode so that no pixel byte is changed as a line
    // end.
    std::fprintf(out, "P5\n%d %d\n255\n", width, height);
    const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // fclose stands first so that the file is closed even after a failed write. It also flushes
    // the buffer, so a full disk may show up only here.
    if (std::fclose(out) != 0 || !ok) return 2;
  }
  if (!o.png.empty()) {
    std::FILE* out = std::fopen(o.png.c_str(), "wb");
    if (out == nullptr) return 2;
    const bool ok = WritePng(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             8, 1, image.data(), out);
    // As for the PGM, closing comes before the test of ok, and either failure gives exit code 2.
    if (std::fclose(out) != 0 || !ok) return 2;
  }
  return 0;
}
