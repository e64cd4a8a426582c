/*
 * Compresses and expands 16-bit grey-scale samples without loss by coding each sample's difference
 * from the one before it. Compression measures the differences once per stream, picks a block
 * length and four code families, and writes them in a four-byte header; each block then starts
 * with a two-bit selector naming its family. Expansion follows the same path backwards. The
 * encoder and decoder states carry unfinished bits, blocks and sums between calls, so data may
 * arrive in pieces, and preparing again discards them. After the last samples EndCompress must
 * write the trailer with the end code and checksum.
 */
#include "tessal/codecs/tce16ll.h"

#include <algorithm>
#include <cstring>

#include "tessal/codecs/clarvex_coder.h"
#include "tessal/codecs/image_info.h"

using namespace clarvex;

namespace {

// Samples decoded per DecodeValues call in ExpandSamples; it sizes a stack buffer of int32_t, so
// raising it costs four bytes of stack per sample.
constexpr size_t kChunk = 4096;

bool IsCtOrMr(const ImageInfo* image) {
  const char* m = image->GetModality();
  return std::strcmp(m, "CT") == 0 || std::strcmp(m, "MR") == 0;
}

int BlockLengthFor16(int columns) {
  if (columns > 1500) return 64;
  if (columns > 1024) return 52;
  if (columns > 640) return 44;
  if (columns > 512) return 32;
  if (columns > 256) return 24;
  if (columns <= 128) return 16;
  return 20;
}

// The median is that of the absolute differences, from 0 to 399, or 400 when the middle lies
// beyond the histogram. The runs flag means that long stretches of equal samples occur more than
// once per row on average.
struct Statistics {
  int median;
  bool runs;
};

int32_t Sample16(const uint8_t* src, size_t i, bool isSigned) {
  const uint16_t v = LoadLE16(src + 2 * i);
  return isSigned ? static_cast<int16_t>(v) : v;
}

// Histogram of sample-to-sample differences over a window of the data.
Statistics Analyse(const uint8_t* src, size_t n, size_t columns, size_t rows, int blockLength,
                   bool isSigned) {
  const size_t c = columns;
  const size_t halfBlock = static_cast<size_t>(blockLength / 2);
  // The window is at least 24 rows, capped at 24576 samples. For 512 x 512 it is 24 rows or 12288
  // samples, and the skip below moves its start down 5 rows, to sample 2560.
  size_t w = std::min<size_t>(c * std::max<size_t>(rows / 64, 24), 24576);
  size_t start = 0;
  if (w > n) {
    w = c * (n / c);
    if (w == 0) w = n;
  } else {
    const size_t skip = n / c > w / c ? std::min<size_t>(n / c - w / c, 5) : 0;
    start = skip * c;
  }
  if (start + w > n) w = n - start;

  uint16_t hist[400] = {};
  size_t runs = 0;
  size_t run = 0;
  int32_t prev = Sample16(src, 0, isSigned);
  size_t pos = start;
  size_t e = 0;
  for (;;) {
    for (; pos < start + w; ++pos) {
      const int32_t cur = Sample16(src, pos, isSigned);
      const int32_t d = prev - cur;
      prev = cur;
      if (d == 0) {
        ++hist[0];
        // A run counts once per half block and then starts afresh: with a block length of 24,
        // forty equal neighbours give three runs of 12 and leave 4 over.
        if (++run == halfBlock) {
          ++runs;
          run = 0;
        }
      } else {
        run = 0;
        const int32_t a = d < 0 ? -d : d;
        if (a < 400) ++hist[a];
      }
    }
    // Samples inside runs don't count as evidence, so a mostly flat window grows by four rows at a
    // time until 24 rows' worth of other samples is found or the data ends. The scan resumes at
    // pos, so nothing is counted twice.
    e = runs > w / c ? w - halfBlock * runs : w;
    if (e < 24 * c && start + w < n) {
      w = std::min(w + 4 * c, n - start);
      continue;
    }
    break;
  }
  Statistics s{400, runs > w / c};
  // Taking the runs out of the zero bin keeps flat background from pulling the median to 0 and
  // hiding the spread of the textured part.
  if (s.runs) hist[0] = static_cast<uint16_t>(hist[0] - halfBlock * runs);
  size_t total = 0;
  for (int i = 0; i < 400; ++i) {
    // Differences of 400 or more are in e but not in the histogram, so the cumulative count may
    // never pass half; the median then keeps its initial 400.
    total += hist[i];
    if (total > e / 2) {
      s.median = i;
      break;
    }
  }
  if (!isSigned && e / 2 <= halfBlock) s.median = 0;
  return s;
}

// Maps a median difference to the lowest family to offer. The result is at most 6, so the highest
// family ChooseParameters derives from it is 9, which fits the header's four-bit fields.
int FamilyFromMedian(int m) {
  if (m <= 7) return 0;
  if (m <= 17) return 1;
  if (m <= 44) return 2;
  if (m < 90) return 3;
  if (m < 180) return 4;
  if (m < 320) return 5;
  return 6;
}

bool Aligned(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) & (n - 1)) == 0;
}

}  // namespace

TCe16Ll::TCe16Ll(ImageInfo* image) : MCompressorExpander(image) {
  m_description = "16 bit lossless:  Adaptive, tables";
  m_type = kCe16Unsigned;
  // The null test must come first, because IsCtOrMr and GetBitsStored both use the image.
  const bool small = image != nullptr && !IsCtOrMr(image) && image->GetBitsStored() <= 13;
  m_nominalRatio = (image == nullptr || small) ? 2.5f : 1.9f;
  CostTable(0);
  // The calls are qualified because a derived class's overrides can't run while this base is being
  // built. PrepareExpand comes last and clears m_error, so a null image isn't reported here but by
  // CheckCompressArgs on the first Compress.
  TCe16Ll::PrepareCompress();
  TCe16Ll::PrepareExpand();
}

TCe16Ll::~TCe16Ll() = default;

// ---- compression ----

void TCe16Ll::ResetCompressor() {
  m_enc = Encoder{};
}

bool TCe16Ll::PrepareCompress() {
  ResetCompressor();
  m_error = kCeNoError;
  if (m_image == nullptr) {
    m_error = kCeNullParameter;
    return false;
  }
  // The limit is set for multi-frame images only; zero means no limit, and CompressSamples then
  // leaves the end of the stream to EndCompress.
  if (m_image->GetNumberOfFrames() >= 2) m_enc.frameLimit = m_image->GetFrameSize();
  return true;
}

TCe16Ll::Format TCe16Ll::SampleFormat() const {
  if (m_type == kCe16Unsigned) return Format::kU16;
  if (m_type == kCe16Signed) return Format::kS16;
  return Format::kNone;
}

int TCe16Ll::BytesPerSample(Format format) {
  return format == Format::kU16 || format == Format::kS16 ? 2 : 1;
}

// The first failing test sets the error. Output is produced in whole 32-bit words, hence the
// alignment and the multiple of four: a size of 3 gives kCeResultTooLarge, a size of 6
// kCeBadDestinationSize.
bool TCe16Ll::CheckCompressArgs(const void* src, const size_t* srcBytes, const void* dst,
                                const size_t* dstBytes) {
  if (m_image == nullptr)
    m_error = kCeNullParameter;
  else if (src == nullptr || !Aligned(src, 2))
    m_error = kCeBadSourcePointer;
  else if (srcBytes == nullptr || *srcBytes < 2 || (*srcBytes & 1) != 0)
    m_error = kCeBadSourceSize;
  else if (dst == nullptr || !Aligned(dst, 4))
    m_error = kCeBadDestinationPointer;
  else if (dstBytes == nullptr || *dstBytes <= 3)
    m_error = kCeResultTooLarge;
  else if ((*dstBytes & 3) != 0)
    m_error = kCeBadDestinationSize;
  else
    return true;
  return false;
}

// On return the sizes hold the bytes consumed and written, unlike Expand, which returns what is
// left over. Rejected arguments therefore zero both.
bool TCe16Ll::Compress(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) {
  if (!CheckCompressArgs(src, srcBytes, dst, dstBytes)) {
    if (srcBytes != nullptr) *srcBytes = 0;
    if (dstBytes != nullptr) *dstBytes = 0;
    return false;
  }
  return CompressSamples(static_cast<const uint8_t*>(src), srcBytes, static_cast<uint8_t*>(dst),
                         dstBytes);
}

void TCe16Ll::SetStreamParameters(int blockLength, int f0, int f1, int f2, int f3, int tableA,
                                  int tableB) {
  m_enc.blockLength = blockLength;
  m_enc.families[0] = static_cast<uint8_t>(f0);
  m_enc.families[1] = static_cast<uint8_t>(f1);
  m_enc.families[2] = static_cast<uint8_t>(f2);
  m_enc.families[3] = static_cast<uint8_t>(f3);
  m_enc.tables[0] = tableA;
  m_enc.tables[1] = tableB;
}

void TCe16Ll::ChooseParameters(const uint8_t* src, size_t n) {
  const size_t c = static_cast<size_t>(std::max(1, m_image->GetColumns()));
  const size_t r = static_cast<size_t>(std::max(1, m_image->GetRows()));
  int h = BlockLengthFor16(static_cast<int>(c));
  // Fewer than 12 rows are too little to measure, so fixed families are chosen from the modality
  // and bit depth.
  if (n / c <= 11) {
    if (!IsCtOrMr(m_image) && m_image->GetBitsStored() < 14) {
      SetStreamParameters(h, 0, 1, 2, 3, 0, 2);
    } else {
      SetStreamParameters(h, 0, 3, 4, 5, 10, 4);
    }
    return;
  }
  const bool isSigned = SampleFormat() == Format::kS16;
  Statistics s = Analyse(src, n, c, r, h, isSigned);
  const size_t third = c * (r / 3);
  // When the call brings at least half a frame, a second window a third of the way down is
  // measured too. The larger median wins, so a quiet top doesn't set families too small for the
  // busier rows below.
  if (n * 2 >= m_image->GetFrameSize() / 2.0 && third < n) {
    const Statistics s2 = Analyse(src + 2 * third, n - third, c, r, h, isSigned);
    s.median = std::max(s.median, s2.median);
    s.runs = s2.runs || s.runs;
  }
  const int f = FamilyFromMedian(s.median);
  // Very even data gets blocks half as long again, to spend fewer selectors. With 200 columns the
  // length is 20, which becomes 30 and is then rounded down to 28, a multiple of four.
  if ((s.median < 3 && !s.runs) || s.median == 1) h += h / 2;
  h &= ~3;
  // With runs, family 0 stays available at selector 0 for flat blocks while the other three follow
  // the median. If f is already 0 the plain choice includes it. The first table must match
  // selectors 0 and 1 and the second selectors 2 and 3, so change families and tables together.
  if (s.runs && f > 0) {
    SetStreamParameters(h, 0, f + 1, f + 2, f + 3, 8 + f, f + 2);
  } else {
    SetStreamParameters(h, f, f + 1, f + 2, f + 3, f, f + 2);
  }
}

// The first byte tells the expander to verify the checksum. Block length 24 with families 0, 1, 2,
// 3 gives the bytes 01 18 01 23 in hexadecimal.
void TCe16Ll::WriteHeaderWord(uint8_t* dst) const {
  dst[0] = 1;
  dst[1] = static_cast<uint8_t>(m_enc.blockLength);
  dst[2] = static_cast<uint8_t>((m_enc.families[0] << 4) | m_enc.families[1]);
  dst[3] = static_cast<uint8_t>((m_enc.families[2] << 4) | m_enc.families[3]);
}

void TCe16Ll::LoadValues(const uint8_t* src, size_t first, size_t count, int32_t* out) {
  switch (SampleFormat()) {
    case Format::kU16:
      for (size_t i = 0; i < count; ++i) out[i] = LoadLE16(src + 2 * (first + i));
      break;
    case Format::kS16:
      for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(LoadLE16(src + 2 * (first + i)));
      break;
    case Format::kU8:
      for (size_t i = 0; i < count; ++i) out[i] = src[first + i];
      break;
    case Format::kS8:
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<int8_t>(src[first + i]);
      break;
    default:
      std::fill(out, out + count, 0);
      break;
  }
}

// The unnamed parameter is the sample index within the stream; it isn't needed here because dst
// already points to where this chunk goes.
void TCe16Ll::StoreValues(uint8_t* dst, size_t, size_t count, const int32_t* values) {
  if (BytesPerSample(SampleFormat()) == 2) {
    for (size_t i = 0; i < count; ++i) StoreLE16(dst + 2 * i, static_cast<uint32_t>(values[i]));
  } else {
    for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(values[i]);
  }
}

// Carries the object and source pointer through the untyped context argument of EncodeValues,
// which can thus read from different kinds of source through one loader signature.
struct SampleContext {
  TCe16Ll* self;
  const uint8_t* src;
};

void TCe16Ll::LoadSamples(void* ctx, size_t first, size_t count, int32_t* out) {
  auto* c = static_cast<SampleContext*>(ctx);
  c->self->LoadValues(c->src, first, count, out);
}

bool TCe16Ll::CompressSamples(const uint8_t* src, size_t* srcBytes, uint8_t* dst,
                              size_t* dstBytes) {
  m_error = kCeNoError;
  // A full frame is closed on the call after the one that completed it. That call consumes no
  // input, writes the trailer and returns false with kCeEndOfFrame, so callers must keep the bytes
  // and pass the same source again. If the trailer doesn't fit, the needed size is returned and
  // the state stays as it was for a retry.
  if (m_enc.frameComplete) {
    size_t n = *dstBytes;
    *srcBytes = 0;
    if (!WriteTrailer(dst, &n)) {
      *dstBytes = m_error == kCeResultTooLarge ? n : 0;
      return false;
    }
    *dstBytes = n;
    // The reset must follow the trailer, which needs the pending bits and the sum, and precede the
    // error code, which it would otherwise clear.
    PrepareCompress();
    m_error = kCeEndOfFrame;
    return false;
  }
  const Format format = SampleFormat();
  if (format == Format::kNone) {
    m_error = kCeGeneral;
    *srcBytes = 0;
    *dstBytes = 0;
    return false;
  }
  const size_t bps = static_cast<size_t>(BytesPerSample(format));
  size_t avail = *srcBytes / bps;
  // Input is cut at the frame boundary, so a call can succeed with less consumed than was offered.
  if (m_enc.frameLimit != 0) {
    avail = std::min<size_t>(avail, (m_enc.frameLimit - m_enc.frameBytes) / bps);
  }
  const size_t cap = *dstBytes & ~size_t{3};
  size_t w = 0;
  if (m_enc.headerPending) {
    ChooseParameters(src, avail);
    WriteHeaderWord(dst);
    m_enc.headerPending = false;
    w = 4;
  }
  SampleContext ctx{this, src};
  size_t written = 0;
  const size_t done =
      EncodeValues(&TCe16Ll::LoadSamples, &ctx, avail, dst + w, cap - w, &written, true, 16);
  w += written;
  *srcBytes = done * bps;
  *dstBytes = w;
  m_enc.srcTotal += done * bps;
  m_enc.dstTotal += w;
  m_enc.frameBytes += done * bps;
  if (m_enc.frameLimit != 0 && m_enc.frameBytes >= m_enc.frameLimit) m_enc.frameComplete = true;
  // The output filled up first. Encoder state is kept, so the caller continues with the unconsumed
  // samples and a fresh buffer.
  if (done < avail) {
    m_error = kCeResultTooLarge;
    return false;
  }
  return true;
}

// Codes samples until the input or the output runs out and returns how many were taken. The low
// `bits` bits of acc are pending output; older bits above them are dropped by the 32-bit cast in
// flush. The block length must not exceed the 256 entries of buf.
size_t TCe16Ll::EncodeValues(LoadFn load, void* ctx, size_t n, uint8_t* dst, size_t cap,
                             size_t* written, bool predictive, int escapeBits) {
  Encoder& e = m_enc;
  const int32_t* tabA = CostTable(e.tables[0]);
  const int32_t* tabB = CostTable(e.tables[1]);
  const uint32_t h = static_cast<uint32_t>(e.blockLength);
  uint64_t acc = e.acc;
  int bits = e.bits;
  int32_t prev = e.prev;
  uint32_t sum = e.sum;
  size_t w = 0;
  size_t i = 0;
  int32_t buf[256];

  auto flush = [&] {
    while (bits >= 32 && w + 4 <= cap) {
      StoreBE32(dst + w, static_cast<uint32_t>(acc >> (bits - 32)));
      w += 4;
      bits -= 32;
    }
  };

  bool full = false;
  while (i < n && !full) {
    flush();
    // At least 32 bits still pending after a flush means the output is full. Staying below 32
    // before each append leaves half the accumulator free for the next code.
    if (bits >= 32) break;
    size_t loaded = 0;
    if (e.left == 0) {
      int sel;
      if (n - i >= h) {
        load(ctx, i, h, buf);
        loaded = h;
        uint32_t ca = 0;
        uint32_t cb = 0;
        int32_t p = prev;
        for (uint32_t j = 0; j < h; ++j) {
          const int32_t v = buf[j];
          int32_t idx = predictive ? p - v : v;
          p = v;
          // The tables cover differences from -1024 to 1023; anything outside is charged as the
          // last entry.
          if (idx < -1024 || idx > 1023) idx = 1023;
          ca += static_cast<uint32_t>(tabA[idx + 1024]);
          cb += static_cast<uint32_t>(tabB[idx + 1024]);
        }
        // Each table entry packs the costs of two families into its upper and lower 16 bits, so
        // one sum prices both. The lower total must stay below 65536 or it would carry into the
        // upper one.
        const uint32_t c0 = ca >> 16, c1 = ca & 0xFFFF, c2 = cb >> 16, c3 = cb & 0xFFFF;
        const int b = c1 < c0 ? 1 : 0;
        const uint32_t d = std::min(c0, c1);
        // Ties go to the lower selector, except that selector 3 must beat all others: costs 100,
        // 100, 90, 90 select 2.
        sel = c3 < std::min(c2, d) ? 3 : (c2 < d ? 2 : b);
      } else {
        // Too few samples remain to price a whole block, so the family in use is kept when the
        // header lists it among the first three; otherwise selector 3 is taken.
        sel = 3;
        for (int s = 0; s < 3; ++s) {
          if (e.families[s] == e.family) {
            sel = s;
            break;
          }
        }
      }
      acc = (acc << 2) | static_cast<uint32_t>(sel);
      bits += 2;
      ++e.usage[sel];
      e.family = e.families[sel];
      // Set before the possible break below, so that a later call resumes inside this block and
      // doesn't write its selector twice.
      e.left = h;
      flush();
      if (bits >= 32) break;
    }
    size_t count = std::min<size_t>(e.left, n - i);
    if (loaded == 0) {
      count = std::min<size_t>(count, 256);
      load(ctx, i, count, buf);
    }
    const int family = e.family;
    size_t j = 0;
    for (; j < count; ++j) {
      if (bits >= 32) {
        flush();
        if (bits >= 32) {
          full = true;
          break;
        }
      }
      // EncodeValue gets both the difference and the raw sample, since an escape code carries the
      // sample itself; the decoder then replaces its predictor instead of adding to it.
      const int32_t v = buf[j];
      const Code c =
          EncodeValue(family, predictive ? v - prev : v, static_cast<uint32_t>(v), escapeBits);
      acc = (acc << c.length) | c.bits;
      bits += c.length;
      prev = v;
      sum += static_cast<uint32_t>(v);
    }
    i += j;
    e.left -= static_cast<uint32_t>(j);
  }
  flush();
  e.acc = acc;
  e.bits = bits;
  e.prev = prev;
  e.sum = sum;
  e.samples += i;
  *written = w;
  return i;
}

// Writes pending bits, the end code, zero padding to a word, a zero word and the checksum word. A
// second call succeeds with zero bytes. When the buffer is too small nothing changes and the
// needed size is returned.
bool TCe16Ll::WriteTrailer(void* dst, size_t* dstBytes) {
  if (dstBytes == nullptr) {
    m_error = kCeNullParameter;
    return false;
  }
  if (m_enc.trailerWritten) {
    *dstBytes = 0;
    return true;
  }
  if (dst == nullptr || !Aligned(dst, 4)) {
    m_error = kCeBadDestinationPointer;
    return false;
  }
  if (*dstBytes < 12) {
    *dstBytes = 12;
    m_error = kCeResultTooLarge;
    return false;
  }
  if ((*dstBytes & 3) != 0) {
    m_error = kCeBadDestinationSize;
    return false;
  }
  // Rounds pending bits plus the 17-bit end code up to words: 40 pending bits give (40 + 48) / 32
  // = 2 words, so 16 bytes with the two closing words.
  const size_t words = static_cast<size_t>(m_enc.bits + 17 + 31) / 32;
  const size_t need = words * 4 + 8;
  if (*dstBytes < need) {
    *dstBytes = need;
    m_error = kCeResultTooLarge;
    return false;
  }
  auto* out = static_cast<uint8_t*>(dst);
  size_t w = 0;
  uint64_t acc = m_enc.acc;
  int bits = m_enc.bits;
  // A full output buffer can leave 32 or more bits pending; they must go out first to make room
  // for the end code and padding.
  while (bits >= 32) {
    StoreBE32(out + w, static_cast<uint32_t>(acc >> (bits - 32)));
    w += 4;
    bits -= 32;
  }
  // Sixteen ones and a zero, longer than any run of ones that a selector and code can form.
  acc = (acc << 17) | 0x1FFFE;
  bits += 17;
  const int pad = (32 - bits % 32) % 32;
  acc <<= pad;
  bits += pad;
  while (bits >= 32) {
    StoreBE32(out + w, static_cast<uint32_t>(acc >> (bits - 32)));
    w += 4;
    bits -= 32;
  }
  StoreBE32(out + w, 0);
  StoreBE32(out + w + 4, KeepsChecksum() ? m_enc.sum : 0);
  w += 8;
  m_enc.acc = 0;
  m_enc.bits = 0;
  m_enc.trailerWritten = true;
  m_enc.dstTotal += w;
  *dstBytes = w;
  return true;
}

bool TCe16Ll::EndCompress(void* dst, size_t* dstBytes) {
  return WriteTrailer(dst, dstBytes);
}

float TCe16Ll::GetCompressionRatio() {
  if (m_enc.srcTotal == 0 || m_enc.dstTotal == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(m_enc.srcTotal) / m_enc.dstTotal);
}

// ---- expansion ----

void TCe16Ll::ResetExpander() {
  m_dec = Decoder{};
}

bool TCe16Ll::PrepareExpand() {
  ResetExpander();
  m_error = kCeNoError;
  return true;
}

// At a stream start at least 8 bytes are required although the header takes 4. On failure Expand
// leaves both sizes untouched.
bool TCe16Ll::CheckExpandArgs(const void* src, const size_t* srcBytes, const void* dst,
                              const size_t* dstBytes) {
  if (src == nullptr)
    m_error = kCeBadSourcePointer;
  else if (srcBytes == nullptr || *srcBytes == 0 || (m_dec.headerExpected && *srcBytes < 8))
    m_error = kCeBadSourceSize;
  else if (dst == nullptr || !Aligned(dst, 2))
    m_error = kCeBadDestinationPointer;
  else if (dstBytes == nullptr || *dstBytes < 2 || (*dstBytes & 1) != 0)
    m_error = kCeBadDestinationSize;
  else
    return true;
  return false;
}

bool TCe16Ll::Expand(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) {
  if (!CheckExpandArgs(src, srcBytes, dst, dstBytes)) return false;
  return ExpandSamples(static_cast<const uint8_t*>(src), srcBytes, static_cast<uint8_t*>(dst),
                       dstBytes);
}

bool TCe16Ll::ExpandSamples(const uint8_t* src, size_t* srcBytes, uint8_t* dst, size_t* dstBytes) {
  const Format format = SampleFormat();
  if (format == Format::kNone) {
    m_error = kCeGeneral;
    return false;
  }
  m_error = kCeNoError;
  const size_t bps = static_cast<size_t>(BytesPerSample(format));
  const size_t sl = *srcBytes;
  const size_t dl = *dstBytes / bps * bps;
  const DecodeMode mode{true, 16, format == Format::kS16};
  size_t sp = 0;
  size_t dp = 0;
  bool ok = true;
  int32_t buf[kChunk];
  for (;;) {
    if (m_dec.headerExpected) {
      if (sl - sp < 8) break;
      const uint8_t* h = src + sp;
      if (h[0] > 1) {
        m_error = kCeNewerStream;
        ok = false;
        break;
      }
      // A zero block length would make every selector introduce an empty block.
      if (h[1] == 0) {
        m_error = kCeBadStream;
        ok = false;
        break;
      }
      m_dec.checksum = h[0] != 0;
      m_dec.blockLength = h[1];
      m_dec.families[0] = h[2] >> 4;
      m_dec.families[1] = h[2] & 15;
      m_dec.families[2] = h[3] >> 4;
      m_dec.families[3] = h[3] & 15;
      m_dec.headerExpected = false;
      sp += 4;
    }
    Stop stop;
    for (;;) {
      const size_t want = std::min((dl - dp) / bps, kChunk);
      size_t used = 0;
      size_t got = 0;
      stop = DecodeValues(src + sp, sl - sp, &used, buf, want, &got, mode);
      sp += used;
      StoreValues(dst + dp, m_dec.samples, got, buf);
      m_dec.samples += got;
      dp += got * bps;
      // A full output doesn't end the loop at once: one more call with want at 0 lets the decoder
      // consume a trailer that directly follows the last sample, so an exactly sized buffer still
      // gets its checksum verified.
      if (stop != Stop::kOutputFull || want == 0) break;
    }
    if (stop == Stop::kOutputFull) break;
    if (stop == Stop::kNeedInput) {
      m_error = kCeInputEnded;
      ok = false;
      break;
    }
    if (stop == Stop::kBadStream) {
      m_error = kCeBadStream;
      ok = false;
      break;
    }
    // These values are copied out because the reset wipes them. The byte totals are put back as
    // they span all frames since PrepareExpand.
    const bool checked = m_dec.checksum;
    const uint32_t expected = KeepsChecksum() ? m_dec.sum : 0;
    const uint32_t stored = m_dec.storedSum;
    const uint64_t produced = m_dec.produced;
    const uint64_t consumed = m_dec.consumed;
    m_dec = Decoder{};
    m_dec.produced = produced;
    m_dec.consumed = consumed;
    // By now the frame's samples are already in the destination, so a mismatch is reported but the
    // data isn't withdrawn.
    if (checked && stored != expected) {
      m_error = kCeBadChecksum;
      ok = false;
      break;
    }
    m_error = kCeEndOfBlock;
    // Another frame may follow directly. It is started only if 8 input bytes and room for one
    // sample remain; otherwise the call succeeds with kCeEndOfBlock.
    if (sl - sp >= 8 && dl - dp >= bps) {
      m_error = kCeNoError;
      continue;
    }
    break;
  }
  m_dec.consumed += sp;
  m_dec.produced += dp;
  *srcBytes = sl - sp;
  *dstBytes -= dp;
  return ok;
}

// Decodes up to `want` values and says why it stopped. Unread bits sit at the top of win with
// zeros below them, which lets new words be merged with OR. All state goes back to m_dec on every
// exit, so a stop in mid-block or mid-trailer can be resumed.
TCe16Ll::Stop TCe16Ll::DecodeValues(const uint8_t* src, size_t len, size_t* used, int32_t* out,
                                    size_t want, size_t* produced, const DecodeMode& mode) {
  Decoder& d = m_dec;
  uint64_t win = d.window;
  int valid = d.valid;
  uint32_t prev = d.prev;
  uint32_t sum = d.sum;
  uint32_t left = d.left;
  int family = d.family;
  int trailer = d.trailer;
  const uint32_t blockLength = static_cast<uint32_t>(d.blockLength);
  const uint8_t families[4] = {d.families[0], d.families[1], d.families[2], d.families[3]};
  const bool predictive = mode.predictive;
  const bool signedSum = mode.signedSum;
  const int escapeBits = mode.escapeBits;
  size_t pos = 0;
  size_t got = 0;
  Stop stop;

  auto refill = [&] {
    while (valid <= 32 && len - pos >= 4) {
      win |= static_cast<uint64_t>(LoadBE32(src + pos)) << (32 - valid);
      pos += 4;
      valid += 32;
    }
  };
  auto refillWord = [&] {
    if (valid < 32 && len - pos >= 4) {
      win |= static_cast<uint64_t>(LoadBE32(src + pos)) << (32 - valid);
      pos += 4;
      valid += 32;
    }
  };

  for (;;) {
    // The trailer is read in stages: 1 is the end code and padding, 2 the zero word, 3 the
    // checksum. Each stage can stop for input and resume. At the end the window is empty and pos
    // is just past the checksum, so the caller can reset the decoder without losing bits of the
    // next frame.
    if (trailer != 0) {
      if (trailer == 1) {
        refill();
        if (valid < 17) {
          stop = Stop::kNeedInput;
          break;
        }
        if ((win >> 47) != 0x1FFFE) {
          stop = Stop::kBadStream;
          break;
        }
        win <<= 17;
        valid -= 17;
        const int pad = valid % 32;
        // Input arrives in whole words, so the remainder is the encoder's padding and must be
        // zero. The test also avoids a shift by 64, which is undefined.
        if (pad != 0) {
          if ((win >> (64 - pad)) != 0) {
            stop = Stop::kBadStream;
            break;
          }
          win <<= pad;
          valid -= pad;
        }
        trailer = 2;
      }
      if (trailer == 2) {
        refillWord();
        if (valid < 32) {
          stop = Stop::kNeedInput;
          break;
        }
        if ((win >> 32) != 0) {
          stop = Stop::kBadStream;
          break;
        }
        win <<= 32;
        valid -= 32;
        trailer = 3;
      }
      refillWord();
      if (valid < 32) {
        stop = Stop::kNeedInput;
        break;
      }
      d.storedSum = static_cast<uint32_t>(win >> 32);
      win <<= 32;
      valid -= 32;
      trailer = 0;
      stop = Stop::kFrameEnd;
      break;
    }

    refill();
    if (left == 0) {
      // A selector and one code hold at most 12 leading ones; the end code has 16.
      const int ones = LeadingOnes(win, valid);
      if (ones >= 13) {
        trailer = 1;
        continue;
      }
      // Tested after the end code, so that a trailer is still read when no more output is wanted.
      if (got == want) {
        stop = Stop::kOutputFull;
        break;
      }
      // If all remaining bits are ones, a selector can't yet be told from the start of an end
      // code.
      if (ones >= valid || valid < 2) {
        stop = Stop::kNeedInput;
        break;
      }
      family = families[win >> 62];
      // Header fields can hold values up to 15, so the family is checked when a selector picks it.
      if (!FamilyAllowed(family)) {
        stop = Stop::kBadStream;
        break;
      }
      win <<= 2;
      valid -= 2;
      left = blockLength;
    }
    // Codes of the current block while the window holds a whole code.
    bool ended = false;
    while (left != 0 && got != want) {
      if (valid <= 32 && len - pos >= 4) {
        win |= static_cast<uint64_t>(LoadBE32(src + pos)) << (32 - valid);
        pos += 4;
        valid += 32;
      }
      int32_t v;
      bool escape;
      const int n = DecodeValue(family, win, valid, escapeBits, &v, &escape);
      if (n <= 0) {
        ended = n == kEndCode;
        break;
      }
      win <<= n;
      valid -= n;
      int32_t value;
      if (predictive) {
        // The 16-bit mask undoes wrap-around for signed data: a predictor of -2 is held as 0xFFFE,
        // and adding 5 gives 0x10003, masked to 3.
        prev = escape ? static_cast<uint32_t>(v) : (prev + static_cast<uint32_t>(v)) & 0xFFFF;
        value = static_cast<int32_t>(prev);
        // The encoder sums sign-extended samples for signed data, so the same extension is needed
        // here for the checksums to agree.
        sum += signedSum ? static_cast<uint32_t>(static_cast<int16_t>(prev)) : prev;
      } else {
        if (escape) {
          // Wider escapes are sign-extended from 18 bits: 0x3FFFF becomes -1.
          value = escapeBits == 16 ? static_cast<int16_t>(v)
                                   : static_cast<int32_t>(static_cast<uint32_t>(v) << 14) >> 14;
        } else {
          value = v;
        }
        sum += static_cast<uint32_t>(value);
      }
      out[got++] = value;
      --left;
    }
    if (ended) {
      trailer = 1;
      continue;
    }
    if (left == 0) continue;
    // Mid-block: the output is full, or the input ran short of a code.
    int32_t v;
    bool escape;
    // The last block may be cut short by the end code. The loop above doesn't look for it once the
    // output is full, so it is checked here before stopping.
    const int n = DecodeValue(family, win, valid, escapeBits, &v, &escape);
    if (n == kEndCode) {
      trailer = 1;
      continue;
    }
    stop = got == want ? Stop::kOutputFull : Stop::kNeedInput;
    break;
  }
  d.window = win;
  d.valid = valid;
  d.prev = prev;
  d.sum = sum;
  d.left = left;
  d.family = family;
  d.trailer = trailer;
  *used = pos;
  *produced = got;
  return stop;
}

float TCe16Ll::GetExpandRatio() {
  if (m_dec.produced == 0 || m_dec.consumed == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(m_dec.produced) / m_dec.consumed);
}
