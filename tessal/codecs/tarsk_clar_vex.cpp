/*
 * Lossless coding of 16-bit images as a pyramid of resolutions. A reversible 2x2 integer transform
 * splits the image into a half-size base and three detail bands, and is then repeated on the base.
 * The container holds a header, a table of band lengths, the deepest base and then the details
 * from the deepest level to the finest, so a prefix of it is enough for a smaller image. Both
 * directions share the geometry, lengths and band buffers in m_levels, so sizes must be set up
 * before a band is touched. Encoding also borrows the image object and m_type for the size and
 * type of the band in hand, and puts them back.
 */
#include "tessal/codecs/tarsk_clar_vex.h"

#include <algorithm>
#include <new>

#include "tessal/codecs/clarvex_coder.h"
#include "tessal/codecs/image_info.h"

using clarvex::LoadLE16;
using clarvex::StoreLE16;

namespace {

// kTransformOutOfRange is no final failure: Compress answers it by running the transform again
// with 32-bit detail bands.
enum : int { kTransformOk = 0, kTransformOutOfRange = 1, kTransformNoMemory = 2 };

uint32_t LoadBE32(const uint8_t* p) {
  return clarvex::LoadBE32(p);
}

// One level of the 2x2 integer transform. The 16-bit variants refuse samples outside 14 bits
// (and, signed, diagonal values outside 16 bits) so that every band value fits 16 bits.
template <bool Signed, class D>
int ForwardLevel(const uint8_t* in, int rows, int cols, uint8_t* base, D* rd, D* cd, D* dg) {
  // With unsigned samples up to 16383 the differences stay within +-16383 and the diagonal within
  // +-32766, so the sample test is enough. Signed samples from -16384 to 16383 can give a diagonal
  // near +-65534, hence the extra test on g. With 32-bit bands neither test is needed.
  constexpr bool kCheck = sizeof(D) == 2;
  const int hr = (rows + 1) / 2;
  const int hc = (cols + 1) / 2;
  // The input rows are packed, without padding. The base of one level has this same layout and so
  // serves directly as input to the next.
  auto sample = [&](int r, int c) -> int32_t {
    const uint16_t v = LoadLE16(in + 2 * (static_cast<size_t>(r) * cols + c));
    return Signed ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
  };
  auto inRange = [](int32_t v) { return Signed ? v >= -16384 && v <= 16383 : v <= 16383; };
  size_t i = 0;
  for (int by = 0; by < hr; ++by) {
    const int r0 = 2 * by;
    const bool hasBottom = r0 + 1 < rows;
    for (int bx = 0; bx < hc; ++bx, ++i) {
      const int c0 = 2 * bx;
      const bool hasRight = c0 + 1 < cols;
      const int32_t tl = sample(r0, c0);
      // Detail values that a block at an odd edge cannot have stay 0. The inverse then gets the
      // existing samples back with the same formulas as for a full block.
      int32_t b, r = 0, c = 0, g = 0;
      if (hasRight && hasBottom) {
        const int32_t tr = sample(r0, c0 + 1);
        const int32_t bl = sample(r0 + 1, c0);
        const int32_t br = sample(r0 + 1, c0 + 1);
        if (kCheck && !(inRange(tl) && inRange(tr) && inRange(bl) && inRange(br))) {
          return kTransformOutOfRange;
        }
        // Example: tl 10, tr 7, bl 4, br 9 give a 8, bb 6, x 3, y -5, and from these b 7, r 2, c
        // -1, g 8. The shifts round down, also for negative sums.
        const int32_t a = (tl + tr) >> 1;
        const int32_t bb = (bl + br) >> 1;
        const int32_t x = tl - tr;
        const int32_t y = bl - br;
        b = (a + bb) >> 1;
        r = a - bb;
        c = (x + y) >> 1;
        g = x - y;
        if (kCheck && Signed && (g < -32768 || g > 32767)) return kTransformOutOfRange;
      } else if (hasBottom) {
        const int32_t bl = sample(r0 + 1, c0);
        if (kCheck && !(inRange(tl) && inRange(bl))) return kTransformOutOfRange;
        b = (tl + bl) >> 1;
        r = tl - bl;
      } else if (hasRight) {
        const int32_t tr = sample(r0, c0 + 1);
        if (kCheck && !(inRange(tl) && inRange(tr))) return kTransformOutOfRange;
        b = (tl + tr) >> 1;
        c = tl - tr;
      } else {
        if (kCheck && !inRange(tl)) return kTransformOutOfRange;
        b = tl;
      }
      // An average cannot leave the range of its samples, so the base fits 16 bits even when the
      // details need 32.
      StoreLE16(base + 2 * i, static_cast<uint32_t>(b));
      rd[i] = static_cast<D>(r);
      cd[i] = static_cast<D>(c);
      dg[i] = static_cast<D>(g);
    }
  }
  return kTransformOk;
}

// Undoes ForwardLevel. rows and cols are the size of the output, and stride is the distance
// between its rows in samples, not bytes; samples between cols and stride are left untouched.
template <bool SignedBase, class D>
void InverseLevel(const uint8_t* base, const D* rd, const D* cd, const D* dg, int rows, int cols,
                  uint8_t* out, size_t stride) {
  const int hr = (rows + 1) / 2;
  const int hc = (cols + 1) / 2;
  size_t i = 0;
  for (int by = 0; by < hr; ++by) {
    const int r0 = 2 * by;
    const bool hasBottom = r0 + 1 < rows;
    uint8_t* top = out + 2 * (static_cast<size_t>(r0) * stride);
    uint8_t* bottom = top + 2 * stride;
    for (int bx = 0; bx < hc; ++bx, ++i) {
      const uint16_t raw = LoadLE16(base + 2 * i);
      const int32_t b = SignedBase ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
      const int32_t r = rd[i];
      const int32_t c = cd[i];
      const int32_t g = dg[i];
      // A sum and a difference of two integers have the same parity, so the bit lost in halving
      // the sum is recovered from the difference. With b 7, r 2, c -1, g 8: a is 7 + 1 = 8, x is
      // -1 + 4 = 3, tl is 8 + 2 = 10 and tr is 7; then bb is 6, y is -5, bl is 4 and br is 9.
      const int32_t a = b + ((r + 1) >> 1);
      const int32_t x = c + ((g + 1) >> 1);
      const int32_t tl = a + ((x + 1) >> 1);
      const int32_t tr = tl - x;
      const int32_t bb = a - r;
      const int32_t y = x - g;
      const int32_t bl = bb + ((y + 1) >> 1);
      const int32_t br = bl - y;
      const int c0 = 2 * bx;
      const bool hasRight = c0 + 1 < cols;
      StoreLE16(top + 2 * c0, static_cast<uint32_t>(tl));
      if (hasRight) StoreLE16(top + 2 * (c0 + 1), static_cast<uint32_t>(tr));
      // At odd sizes the last block reaches past the image; the samples outside it are computed
      // but must not be stored.
      if (hasBottom) {
        StoreLE16(bottom + 2 * c0, static_cast<uint32_t>(bl));
        if (hasRight) StoreLE16(bottom + 2 * (c0 + 1), static_cast<uint32_t>(br));
      }
    }
  }
}

void StoreBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

Tarsk_Clar_Vex::Tarsk_Clar_Vex(ImageInfo* image) : TCe16Ll(image) {
  m_type = kCeMultiResolution;
  m_level = 0;
  m_description = "Multi-Resolution, 16 bit lossless: Adaptive, tables";
  m_error = kCeNoError;
  m_rowPadding = 0;
  ClearHeader();
  // Zero geometry makes GetRows and GetColumns return 0 until an image or a container has set the
  // sizes.
  InitLevelGeometry(0, 0);
}

Tarsk_Clar_Vex::~Tarsk_Clar_Vex() {
  FreeBands();
}

// A level count of 0 marks the object as holding no container: GetLevelDataSize and FindLevel then
// return 0, and SetLevel accepts only 0.
void Tarsk_Clar_Vex::ClearHeader() {
  m_formatByte = 0;
  m_reservedByte = 0;
  m_kind = 0;
  m_levelCount = 0;
  m_rows = 0;
  m_cols = 0;
  m_headerLength = 0;
}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
// Sizes and lengths stay, so GetLevelDataSize still answers after the bands are gone.
void Tarsk_Clar_Vex::FreeBands() {
  for (Level& lv : m_levels) {
    std::vector<uint8_t>().swap(lv.base);
    for (int b = 0; b < 3; ++b) {
      std::vector<int16_t>().swap(lv.detail16[b]);
      std::vector<int32_t>().swap(lv.detail32[b]);
    }
  }
}

// Each level's size is half the one above it, rounded up: 1023 rows give 512, 256, 128. This also
// zeroes the lengths, so it has to run before ReadLevelTable and before encoding fills them in.
void Tarsk_Clar_Vex::InitLevelGeometry(int rows, int columns) {
  FreeBands();
  int r = rows;
  int c = columns;
  for (Level& lv : m_levels) {
    lv.rows = r;
    lv.cols = c;
    lv.halfRows = (r + 1) / 2;
    lv.halfCols = (c + 1) / 2;
    std::fill(std::begin(lv.lengths), std::end(lv.lengths), 0u);
    r = lv.halfRows;
    c = lv.halfCols;
  }
}

bool Tarsk_Clar_Vex::ComputeLevelCount(int rows, int columns) {
  if (rows < 1 || columns < 1 || rows > kMaxSide || columns > kMaxSide) {
    m_error = kCeOutOfRange;
    return false;
  }
  int side = std::max(rows, columns);
  if (side < 128) {
    m_error = kCeTooSmallForMultiResolution;
    return false;
  }
  // The longer side is halved, rounding down, until it is below 128 or kMaxLevels is reached. A
  // side of 1023 goes 511, 255, 127 and gives 3 levels, if the limit allows as many; the base
  // itself is rounded up and has a side of 128.
  int levels = 0;
  while (side > 127 && levels < kMaxLevels) {
    side /= 2;
    ++levels;
  }
  m_rows = rows;
  m_cols = columns;
  m_levelCount = levels;
  // After the fixed header come one 4-byte length for the base and three for each level.
  m_headerLength = static_cast<uint32_t>(kHeaderSize + 4 + 12 * levels);
  return true;
}

bool Tarsk_Clar_Vex::PrepareCompress() {
  m_error = kCeNoError;
  if (m_image == nullptr) {
    m_error = kCeNullParameter;
    return false;
  }
  ClearHeader();
  InitLevelGeometry(0, 0);
  ResetCompressor();
  if (!ComputeLevelCount(m_image->GetRows(), m_image->GetColumns())) return false;
  InitLevelGeometry(m_rows, m_cols);
  return true;
}

// Takes its sizes from the image object, just as for compression. ExpandLevel later replaces them
// with those in the container's header.
bool Tarsk_Clar_Vex::PrepareExpand() {
  ResetExpander();
  if (!PrepareCompress()) return false;
  return true;
}

// Fills levels 0 to m_levelCount - 1 in order, each from the base of the level before. On a result
// other than kTransformOk the bands are partly filled and the caller has to free them.
int Tarsk_Clar_Vex::Transform(const uint8_t* src, bool isSigned, bool wide) {
  for (int t = 0; t < m_levelCount; ++t) {
    Level& lv = m_levels[t];
    const size_t n = static_cast<size_t>(lv.halfRows) * lv.halfCols;
    try {
      lv.base.assign(2 * n, 0);
      for (int b = 0; b < 3; ++b) {
        if (wide)
          lv.detail32[b].assign(n, 0);
        else
          lv.detail16[b].assign(n, 0);
      }
    } catch (const std::bad_alloc&) {
      return kTransformNoMemory;
    }
    const uint8_t* in = t == 0 ? src : m_levels[t - 1].base.data();
    int result;
    if (wide) {
      result =
          isSigned
              ? ForwardLevel<true>(in, lv.rows, lv.cols, lv.base.data(), lv.detail32[0].data(),
                                   lv.detail32[1].data(), lv.detail32[2].data())
              : ForwardLevel<false>(in, lv.rows, lv.cols, lv.base.data(), lv.detail32[0].data(),
                                    lv.detail32[1].data(), lv.detail32[2].data());
    } else {
      result =
          isSigned
              ? ForwardLevel<true>(in, lv.rows, lv.cols, lv.base.data(), lv.detail16[0].data(),
                                   lv.detail16[1].data(), lv.detail16[2].data())
              : ForwardLevel<false>(in, lv.rows, lv.cols, lv.base.data(), lv.detail16[0].data(),
                                    lv.detail16[1].data(), lv.detail16[2].data());
    }
    if (result != kTransformOk) return result;
  }
  return kTransformOk;
}

// On success *dstBytes becomes the size of the container and *srcBytes is left alone; on failure
// both are set to 0. The source must be 2-byte aligned and the destination 4-byte aligned, with a
// capacity that is a multiple of 4.
bool Tarsk_Clar_Vex::Compress(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) {
  if (!PrepareCompress()) {
    if (srcBytes != nullptr) *srcBytes = 0;
    if (dstBytes != nullptr) *dstBytes = 0;
    return false;
  }
  m_error = kCeNoError;
  const size_t imageBytes = static_cast<size_t>(m_rows) * m_cols * 2;
  // The order of the tests matters: a size pointer is read only after it was found non-null. Past
  // this chain both may be written without another test.
  if (src == nullptr || (reinterpret_cast<uintptr_t>(src) & 1) != 0)
    m_error = kCeBadSourcePointer;
  else if (srcBytes == nullptr || *srcBytes < 2 || (*srcBytes & 1) != 0 || *srcBytes < imageBytes)
    m_error = kCeBadSourceSize;
  else if (dst == nullptr || (reinterpret_cast<uintptr_t>(dst) & 3) != 0)
    m_error = kCeBadDestinationPointer;
  else if (dstBytes == nullptr || *dstBytes <= 3)
    m_error = kCeResultTooLarge;
  else if ((*dstBytes & 3) != 0)
    m_error = kCeBadDestinationSize;
  if (m_error != kCeNoError) {
    if (srcBytes != nullptr) *srcBytes = 0;
    if (dstBytes != nullptr) *dstBytes = 0;
    return false;
  }

  const bool isSigned = m_image->GetPixelRepresentation() == 1;
  const auto* in = static_cast<const uint8_t*>(src);
  bool wide = false;
  // The 16-bit form is tried first. One sample out of range at any level makes the whole image go
  // through the 32-bit form, starting again from the source.
  int result = Transform(in, isSigned, false);
  if (result == kTransformNoMemory) {
    FreeBands();
    m_error = kCeNoMemory;
    *srcBytes = 0;
    *dstBytes = 0;
    return false;
  }
  if (result == kTransformOutOfRange) {
    FreeBands();
    wide = true;
    // The 32-bit form makes no range tests, so only a lack of memory can stop it here.
    if (Transform(in, isSigned, true) != kTransformOk) {
      FreeBands();
      m_error = kCeGeneral;
      *srcBytes = 0;
      *dstBytes = 0;
      return false;
    }
  }
  // Bit 0 means signed samples and bit 1 means 32-bit details, so signed and wide gives 3. It must
  // be set before EncodeContainer, which chooses the band coders by it and writes it to the
  // header.
  m_kind = static_cast<uint8_t>((isSigned ? 1 : 0) + (wide ? 2 : 0));

  // EncodeContainer sets the image object to the size of each band it codes. The real size is
  // restored below before the result is looked at, so a failure does not leave the image shrunk.
  const int rows = m_image->GetRows();
  const int cols = m_image->GetColumns();
  size_t total = 0;
  const bool ok = EncodeContainer(static_cast<uint8_t*>(dst), *dstBytes, &total);
  m_type = kCeMultiResolution;
  m_image->SetRows(rows);
  m_image->SetColumns(cols);
  FreeBands();
  if (!ok) {
    if (m_error == kCeNoError) m_error = kCeGeneral;
    *srcBytes = 0;
    *dstBytes = 0;
    return false;
  }
  *dstBytes = total;
  return true;
}

// An estimate made before coding: 1.4 times the band size over the nominal ratio must fit. A band
// of 10000 bytes at a ratio of 2 needs 7000 bytes left. Whether the band really fitted is tested
// again after coding.
bool Tarsk_Clar_Vex::RoomFor(size_t bandBytes, size_t left) const {
  const auto estimate = static_cast<uint64_t>(static_cast<double>(bandBytes) * 1.4);
  return !(static_cast<double>(estimate) / m_nominalRatio > static_cast<double>(left));
}

// The lengths are known only after coding, so the header and table are written twice: first to
// test the room and hold the place, then with the final values.
bool Tarsk_Clar_Vex::EncodeContainer(uint8_t* dst, size_t capacity, size_t* total) {
  size_t pos = 0;
  size_t n = capacity;
  if (!WriteHeader(dst, &n)) return false;
  pos += n;
  n = capacity - pos;
  if (!WriteLevelTable(dst + pos, &n)) return false;
  pos += n;
  const bool wide = m_kind >= 2;
  // Deepest level first, the order in which ExpandLevel consumes the bands; a reader can then stop
  // after the resolution it wants.
  for (int t = m_levelCount - 1; t >= 0; --t) {
    Level& lv = m_levels[t];
    const size_t samples = static_cast<size_t>(lv.halfRows) * lv.halfCols;
    const size_t bandBytes = samples * 2;
    if (t == m_levelCount - 1) {
      if (!RoomFor(bandBytes, capacity - pos)) {
        m_error = kCeResultTooLarge;
        return false;
      }
      // The coder starts afresh for each band, matching the ResetExpander call before each band on
      // the way back.
      ResetCompressor();
      // The base is coded as a plain 16-bit image, so the type is switched for this one call and
      // restored before any return.
      m_type = (m_kind & 1) != 0 ? kCe16Signed : kCe16Unsigned;
      m_image->SetRows(lv.halfRows);
      m_image->SetColumns(lv.halfCols);
      size_t sb = bandBytes;
      size_t db = capacity - pos;
      const bool coded = CompressSamples(lv.base.data(), &sb, dst + pos, &db);
      m_type = kCeMultiResolution;
      // After the call sb holds the bytes consumed; fewer than the whole band means the output ran
      // out.
      if (!coded || sb != bandBytes) {
        m_error = kCeResultTooLarge;
        return false;
      }
      pos += db;
      size_t tb = capacity - pos;
      if (!WriteTrailer(dst + pos, &tb)) {
        m_error = kCeResultTooLarge;
        return false;
      }
      pos += tb;
      // A stored length covers the coded band and its trailer, so adding up lengths leads exactly
      // to the next band.
      lv.lengths[0] = static_cast<uint32_t>(db + tb);
    }
    for (int b = 0; b < 3; ++b) {
      if (!RoomFor(bandBytes, capacity - pos)) {
        m_error = kCeResultTooLarge;
        return false;
      }
      ResetCompressor();
      m_image->SetRows(lv.halfRows);
      m_image->SetColumns(lv.halfCols);
      size_t ib = samples * (wide ? 4 : 2);
      const size_t full = ib;
      size_t ob = capacity - pos;
      if (wide)
        EncodeBand32(lv.detail32[b].data(), &ib, dst + pos, &ob);
      else
        EncodeBand16(lv.detail16[b].data(), &ib, dst + pos, &ob);
      // The encoder's success is judged by the input it consumed: an incomplete band means that
      // the room was too small.
      if (ib != full) {
        m_error = kCeResultTooLarge;
        return false;
      }
      pos += ob;
      size_t tb = capacity - pos;
      if (!WriteTrailer(dst + pos, &tb)) {
        m_error = kCeResultTooLarge;
        return false;
      }
      pos += tb;
      lv.lengths[b + 1] = static_cast<uint32_t>(ob + tb);
    }
  }
  // The room for both was proved by the first pass, so the results need no test here.
  n = capacity;
  WriteHeader(dst, &n);
  n = capacity - kHeaderSize;
  WriteLevelTable(dst + kHeaderSize, &n);
  *total = pos;
  return true;
}

// On entry *bytes is the room, on return the size written, or the size needed if the room was too
// small. Rows and columns are stored high byte first: 1024 becomes 4, 0.
bool Tarsk_Clar_Vex::WriteHeader(uint8_t* dst, size_t* bytes) {
  if (*bytes < 12) {
    *bytes = 12;
    m_error = kCeOutputEnded;
    return false;
  }
  dst[0] = m_formatByte;
  dst[1] = m_reservedByte;
  dst[2] = m_kind;
  dst[3] = static_cast<uint8_t>(m_levelCount);
  StoreBE16(dst + 4, static_cast<uint32_t>(m_rows));
  StoreBE16(dst + 6, static_cast<uint32_t>(m_cols));
  *bytes = kHeaderSize;
  return true;
}

// The lengths stand in the order of the bands in the stream: base, then three per level from the
// deepest to the finest. Three levels take 4 + 36 = 40 bytes.
bool Tarsk_Clar_Vex::WriteLevelTable(uint8_t* dst, size_t* bytes) {
  const size_t need = 4 + 12 * static_cast<size_t>(m_levelCount);
  if (*bytes < need) {
    *bytes = need;
    m_error = kCeOutputEnded;
    return false;
  }
  size_t p = 0;
  clarvex::StoreBE32(dst, m_levelCount > 0 ? m_levels[m_levelCount - 1].lengths[0] : 0);
  p += 4;
  for (int t = m_levelCount - 1; t >= 0; --t) {
    for (int b = 1; b <= 3; ++b, p += 4) clarvex::StoreBE32(dst + p, m_levels[t].lengths[b]);
  }
  *bytes = need;
  return true;
}

// Compress already writes the complete container, so nothing is left to flush and the size
// reported is 0.
bool Tarsk_Clar_Vex::EndCompress(void*, size_t* dstBytes) {
  if (dstBytes != nullptr) *dstBytes = 0;
  FreeBands();
  return true;
}

// ---- expansion ----

bool Tarsk_Clar_Vex::ReadHeader(const uint8_t* src, size_t bytes) {
  if (bytes < kHeaderSize) {
    m_error = kCeInputEnded;
    return false;
  }
  const int rows = (src[4] << 8) | src[5];
  const int cols = (src[6] << 8) | src[7];
  // A container without levels holds no base band.
  if (src[0] != 0 || src[1] != 0 || src[2] > 4 || src[3] > kMaxLevels || src[3] == 0 ||
      rows > kMaxSide || cols > kMaxSide || rows == 0 || cols == 0) {
    m_error = kCeBadStream;
    return false;
  }
  // The fields are taken over only after all checks, so a refused header leaves the cleared
  // values. At least one level is certain from here on, which keeps the index m_levelCount - 1
  // valid.
  m_formatByte = src[0];
  m_reservedByte = src[1];
  m_kind = src[2];
  m_levelCount = src[3];
  m_rows = rows;
  m_cols = cols;
  return true;
}

// Needs the level count from ReadHeader. The lengths are taken as they stand; ExpandLevel compares
// their sum with the bytes available before it decodes.
bool Tarsk_Clar_Vex::ReadLevelTable(const uint8_t* src, size_t bytes) {
  const size_t need = 4 + 12 * static_cast<size_t>(m_levelCount);
  if (bytes < need) {
    m_error = kCeInputEnded;
    return false;
  }
  m_levels[m_levelCount - 1].lengths[0] = LoadBE32(src);
  size_t p = 4;
  for (int t = m_levelCount - 1; t >= 0; --t) {
    for (int b = 1; b <= 3; ++b, p += 4) m_levels[t].lengths[b] = LoadBE32(src + p);
  }
  m_headerLength = static_cast<uint32_t>(kHeaderSize + need);
  return true;
}

bool Tarsk_Clar_Vex::Expand(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) {
  return ExpandLevel(src, srcBytes, dst, dstBytes, 0);
}

// Writes the deepest base packed, without row padding, in the 16-bit layout that InverseLevel
// reads.
bool Tarsk_Clar_Vex::DecodeBaseBand(const uint8_t* src, size_t bytes, uint8_t* target,
                                    size_t capacity) {
  const Level& deep = m_levels[m_levelCount - 1];
  const size_t bandBytes = static_cast<size_t>(deep.halfRows) * deep.halfCols * 2;
  const size_t length = deep.lengths[0];
  if (bytes < length) {
    m_error = kCeSourceTooSmall;
    return false;
  }
  if (capacity < bandBytes) {
    m_error = kCeDestinationTooSmall;
    return false;
  }
  ResetExpander();
  m_type = (m_kind & 1) != 0 ? kCe16Signed : kCe16Unsigned;
  size_t sb = length;
  size_t db = bandBytes;
  const bool ok = ExpandSamples(src, &sb, target, &db);
  m_type = kCeMultiResolution;
  if (!ok) {
    // These three errors tell the caller something specific about the stream and are kept; any
    // other becomes kCeGeneral.
    if (m_error != kCeBadStream && m_error != kCeNewerStream && m_error != kCeBadChecksum) {
      m_error = kCeGeneral;
    }
    return false;
  }
  // Here sb and db come back as what is left over, unlike in compression. A good band uses its
  // stored length exactly, fills the target exactly and stops with kCeEndOfBlock, which is then
  // cleared as it is no error.
  if (sb != 0 || db != 0 || m_error != kCeEndOfBlock) {
    m_error = kCeGeneral;
    return false;
  }
  m_error = kCeNoError;
  return true;
}

// T picks the 16-bit or 32-bit decoder. src points at the level's first detail band, and the
// caller must have checked that all three lengths lie within the input.
template <class T>
bool Tarsk_Clar_Vex::DecodeDetailBands(int t, const uint8_t* src, std::vector<T> (&bands)[3]) {
  const Level& lv = m_levels[t];
  const size_t n = static_cast<size_t>(lv.halfRows) * lv.halfCols;
  try {
    for (auto& band : bands) band.assign(n, 0);
  } catch (const std::bad_alloc&) {
    m_error = kCeNoMemory;
    return false;
  }
  size_t offset = 0;
  for (int b = 0; b < 3; ++b) {
    ResetExpander();
    const uint8_t* p = src + offset;
    size_t il = lv.lengths[b + 1];
    T* o = bands[b].data();
    size_t ol = n * sizeof(T);
    bool ok;
    if constexpr (sizeof(T) == 2)
      ok = DecodeBand16(&p, &il, &o, &ol);
    else
      ok = DecodeBand32(&p, &il, &o, &ol);
    if (!ok) return false;
    if (il != 0 || ol != 0 || m_error != kCeEndOfBlock) {
      m_error = kCeGeneral;
      return false;
    }
    // The step is the length from the table, since p and il were handed to the decoder to change.
    offset += lv.lengths[b + 1];
  }
  m_error = kCeNoError;
  return true;
}

// Level 0 is the full image and m_levelCount the base alone; values outside are clamped. On
// success both sizes are reduced by what was consumed and produced, so they hold what is left; on
// failure they are unchanged.
bool Tarsk_Clar_Vex::ExpandLevel(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes,
                                 int level) {
  ClearHeader();
  m_error = kCeNoError;
  if (srcBytes == nullptr || dstBytes == nullptr) {
    m_error = kCeNullParameter;
    return false;
  }
  if (src == nullptr) {
    m_error = kCeBadSourcePointer;
    return false;
  }
  if (dst == nullptr) {
    m_error = kCeBadDestinationPointer;
    return false;
  }
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  const size_t available = *srcBytes;
  if (!ReadHeader(in, available)) return false;
  InitLevelGeometry(m_rows, m_cols);
  if (!ReadLevelTable(in + kHeaderSize, available - kHeaderSize)) return false;

  const int L = m_levelCount;
  level = std::clamp(level, 0, L);
  // Summed in 64 bits so that large 32-bit lengths cannot wrap round and pass the test below. Only
  // levels down to the wanted one count: with 3 levels, level 1 needs the base and the details of
  // levels 2 and 1, and those of level 0 may be absent.
  uint64_t required = m_headerLength + uint64_t{m_levels[L - 1].lengths[0]};
  for (int t = L - 1; t >= level; --t) {
    required += uint64_t{m_levels[t].lengths[1]} + m_levels[t].lengths[2] + m_levels[t].lengths[3];
  }
  // The padding is set in bytes but used in samples. The required output size includes it for the
  // last row too.
  const size_t pad = static_cast<size_t>(m_rowPadding / 2);
  const uint64_t outRows = static_cast<uint64_t>(GetRows(level));
  const uint64_t outCols = static_cast<uint64_t>(GetColumns(level));
  const uint64_t outputSize = outRows * (outCols + pad) * 2;
  if (*dstBytes < outputSize) {
    m_error = kCeDestinationTooSmall;
    return false;
  }
  if (available < required) {
    m_error = kCeSourceTooSmall;
    return false;
  }
  // The base is decoded straight into the caller's buffer as packed rows, so row padding cannot be
  // honoured at this level.
  if (level == L && m_rowPadding != 0) {
    m_error = kCeOutOfRange;
    return false;
  }

  size_t pos = m_headerLength;
  const Level& deep = m_levels[L - 1];
  std::vector<uint8_t> current;
  if (level == L) {
    if (!DecodeBaseBand(in + pos, available - pos, out, *dstBytes)) return false;
    *srcBytes -= pos + deep.lengths[0];
    *dstBytes -= static_cast<size_t>(outputSize);
    return true;
  }
  try {
    current.assign(static_cast<size_t>(deep.halfRows) * deep.halfCols * 2, 0);
  } catch (const std::bad_alloc&) {
    m_error = kCeNoMemory;
    return false;
  }
  if (!DecodeBaseBand(in + pos, available - pos, current.data(), current.size())) return false;
  pos += deep.lengths[0];

  // Each turn joins the current base with the details of level t and yields the image at the size
  // of level t, which is the base for the next finer one.
  for (int t = L - 1; t >= level; --t) {
    // ReadHeader lets kind 4 through, so the base alone can be expanded, but there is no detail
    // decoder for it.
    if (m_kind > 3) {
      m_error = kCeGeneral;
      FreeBands();
      return false;
    }
    Level& lv = m_levels[t];
    const bool wide = m_kind >= 2;
    const bool signedBase = (m_kind & 1) != 0;
    const bool ok = wide ? DecodeDetailBands(t, in + pos, lv.detail32)
                         : DecodeDetailBands(t, in + pos, lv.detail16);
    if (!ok) {
      FreeBands();
      return false;
    }
    pos += size_t{lv.lengths[1]} + lv.lengths[2] + lv.lengths[3];
    std::vector<uint8_t> next;
    uint8_t* target = out;
    size_t stride = static_cast<size_t>(lv.cols) + pad;
    // Only the last turn writes to the caller's buffer and uses its padding. Earlier results go to
    // a packed temporary, because InverseLevel reads its base without a stride.
    if (t != level) {
      try {
        next.assign(static_cast<size_t>(lv.rows) * lv.cols * 2, 0);
      } catch (const std::bad_alloc&) {
        m_error = kCeNoMemory;
        FreeBands();
        return false;
      }
      target = next.data();
      stride = static_cast<size_t>(lv.cols);
    }
    if (wide) {
      auto& d = lv.detail32;
      if (signedBase) {
        InverseLevel<true>(current.data(), d[0].data(), d[1].data(), d[2].data(), lv.rows, lv.cols,
                           target, stride);
      } else {
        InverseLevel<false>(current.data(), d[0].data(), d[1].data(), d[2].data(), lv.rows, lv.cols,
                            target, stride);
      }
    } else {
      auto& d = lv.detail16;
      if (signedBase) {
        InverseLevel<true>(current.data(), d[0].data(), d[1].data(), d[2].data(), lv.rows, lv.cols,
                           target, stride);
      } else {
        InverseLevel<false>(current.data(), d[0].data(), d[1].data(), d[2].data(), lv.rows, lv.cols,
                            target, stride);
      }
    }
    // A level's details are of no use once joined; freeing them now keeps them from adding up with
    // the larger ones of the next level.
    for (int b = 0; b < 3; ++b) {
      std::vector<int16_t>().swap(lv.detail16[b]);
      std::vector<int32_t>().swap(lv.detail32[b]);
    }
    current.swap(next);
  }
  FreeBands();
  *srcBytes -= pos;
  *dstBytes -= static_cast<size_t>(outputSize);
  return true;
}

// The sizes over levels 0 to m_levelCount add up to the whole container, as the header and table
// are counted with the base. To show level k, a reader needs the sum from m_levelCount down to k.
uint32_t Tarsk_Clar_Vex::GetLevelDataSize(int level) {
  if (m_levelCount == 0) return 0;
  if (level == m_levelCount) return m_headerLength + m_levels[m_levelCount - 1].lengths[0];
  if (level < 0 || level > m_levelCount) return 0;
  const Level& lv = m_levels[level];
  return lv.lengths[1] + lv.lengths[2] + lv.lengths[3];
}

// Returns the largest resolution that fits within both limits: for a 1024 x 1024 image and limits
// of 600 x 600 that is level 1, at 512 x 512. If none fits, the answer is the base, even where it
// is larger than asked.
int Tarsk_Clar_Vex::FindLevel(int rows, int columns) {
  if (m_levelCount == 0) return 0;
  for (int i = 0; i < m_levelCount; ++i) {
    if (m_levels[i].rows <= rows && m_levels[i].cols <= columns) return i;
  }
  return m_levelCount;
}

// The base has no entry of its own in m_levels, so the size of a level above 0 is read as the half
// size of the entry before it.
int Tarsk_Clar_Vex::GetRows(int level) {
  if (level == 0) return m_levels[0].rows;
  if (level < 0 || level > m_levelCount) return 0;
  return m_levels[level - 1].halfRows;
}

int Tarsk_Clar_Vex::GetColumns(int level) {
  if (level == 0) return m_levels[0].cols;
  if (level < 0 || level > m_levelCount) return 0;
  return m_levels[level - 1].halfCols;
}

// The valid range follows the latest container or image, so a level should be set after that is
// known.
bool Tarsk_Clar_Vex::SetLevel(int level) {
  if (level < 0 || level > m_levelCount) return false;
  m_level = level;
  return true;
}

// Padding must be even to hold whole 16-bit samples. The limit compares bytes with columns, so 512
// columns allow 512 bytes, or 256 samples. A refused value resets the padding to 0 and does not
// keep the earlier one.
bool Tarsk_Clar_Vex::SetRowPadding(int bytes) {
  if (m_image != nullptr && bytes >= 0 && (bytes & 1) == 0 && bytes <= m_image->GetColumns()) {
    m_rowPadding = bytes;
    return true;
  }
  m_rowPadding = 0;
  return false;
}
