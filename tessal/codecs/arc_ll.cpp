/*
 * Lossless coder for 12 and 16 bit samples that stores the difference between neighbours in prefix
 * codes of 2 to 20 bits. CArcLl checks the arguments, keeps the error code and passes the work to
 * CArcCoder, which carries its bit buffer and previous sample from call to call, so data may come
 * in pieces. A start call comes first, then any number of Compress or Expand calls; compression
 * must end with EndCompress, which writes the bits still held back. Both directions share some
 * state, so one object handles one stream at a time.
 */
#include "tessal/codecs/arc_ll.h"

#include "tessal/codecs/clarvex_coder.h"

using clarvex::LoadLE16;
using clarvex::StoreLE16;

namespace {

void StoreLE32(uint8_t* p, uint32_t v) {
  StoreLE16(p, v & 0xFFFF);
  StoreLE16(p + 2, v >> 16);
}

uint32_t LoadLE32(const uint8_t* p) {
  return LoadLE16(p) | (uint32_t{LoadLE16(p + 2)} << 16);
}

// Common argument checks of Compress and Expand; 0 when they pass.
int CheckCompress(bool prepared, const void* src, const size_t* srcBytes, const void* dst,
                  const size_t* dstBytes) {
  // The samples are read as 16 bit units, so the source must be even in address and size. The
  // destination needs 4 bytes because output leaves in 32 bit groups.
  if (!prepared) return kCeNotPrepared;
  if (src == nullptr || (reinterpret_cast<uintptr_t>(src) & 1) != 0) return kCeBadSourcePointer;
  if (srcBytes == nullptr || *srcBytes == 0 || (*srcBytes & 1) != 0) return kCeBadSourceSize;
  if (dst == nullptr) return kCeBadDestinationPointer;
  if (dstBytes == nullptr || *dstBytes < 4) return kCeBadDestinationSize;
  return kCeNoError;
}

int CheckExpand(bool prepared, const void* src, const size_t* srcBytes, const void* dst,
                const size_t* dstBytes) {
  if (!prepared) return kCeNotPrepared;
  if (src == nullptr) return kCeBadSourcePointer;
  if (srcBytes == nullptr || *srcBytes == 0) return kCeBadSourceSize;
  // Here the samples are on the destination side, so the evenness rule applies there; the
  // compressed source may have any address and length.
  if (dst == nullptr || (reinterpret_cast<uintptr_t>(dst) & 1) != 0)
    return kCeBadDestinationPointer;
  if (dstBytes == nullptr || *dstBytes == 0 || (*dstBytes & 1) != 0) return kCeBadDestinationSize;
  return kCeNoError;
}

}  // namespace

// ---- CArcCoder ----

CArcCoder::CArcCoder(bool wide) : m_wide(wide) {
  // Small differences get short codes: the leading bits name sign and range, the rest the distance
  // from the start of the range. For d = 20 the code is 1100 and then 20 - 17 = 3 in five bits,
  // 0x183 in 9 bits. Differences beyond 112 have no entry and are escaped in Compress.
  for (int d = -112; d <= 112; ++d) {
    uint32_t code;
    int length;
    if (d == 0) {
      code = 0;
      length = 2;
    } else if (d >= 1 && d <= 16) {
      code = (1u << 4) | static_cast<uint32_t>(d - 1);
      length = 6;
    } else if (d <= -1 && d >= -16) {
      code = (2u << 4) | static_cast<uint32_t>(-d - 1);
      length = 6;
    } else if (d >= 17 && d <= 48) {
      code = (0xCu << 5) | static_cast<uint32_t>(d - 17);
      length = 9;
    } else if (d <= -17 && d >= -48) {
      code = (0xDu << 5) | static_cast<uint32_t>(-d - 17);
      length = 9;
    } else if (d > 0) {
      code = (0x1Cu << 6) | static_cast<uint32_t>(d - 49);
      length = 11;
    } else {
      code = (0x1Du << 6) | static_cast<uint32_t>(-d - 49);
      length = 11;
    }
    m_code[d + 112] = static_cast<uint16_t>(code);
    m_codeLength[d + 112] = static_cast<uint8_t>(length);
  }
  const int look = wide ? 5 : 6;
  for (int v = 0; v < (1 << look); ++v) {
    // No prefix is longer than 5 bits in the wide form or 6 in the narrow one. Moving both to six
    // bits lets one switch serve them; in the narrow form 0x3E and 0x3F stay invalid.
    const uint32_t bits = static_cast<uint32_t>(v) << (6 - look);  // as six bits
    Entry e{0, kInvalid, 0, 0};
    switch (bits >> 4) {
      case 0:
        e = {2, kRepeat, 0, 0};
        break;
      case 1:
        e = {2, kAdd, 4, 1};
        break;
      case 2:
        e = {2, kSub, 4, 1};
        break;
      default:
        if ((bits >> 2) == 0xC)
          e = {4, kAdd, 5, 17};
        else if ((bits >> 2) == 0xD)
          e = {4, kSub, 5, 17};
        else if ((bits >> 1) == 0x1C)
          e = {5, kAdd, 6, 49};
        else if ((bits >> 1) == 0x1D)
          e = {5, kSub, 6, 49};
        else if (wide)
          e = {4, kSet, 16, 0};
        else if (bits == 0x3C)
          e = {6, kSubRaw, 14, 0};
        else if (bits == 0x3D)
          e = {6, kAddRaw, 14, 0};
        break;
    }
    m_lookup[v] = e;
  }
}

void CArcCoder::StartCompress() {
  m_prepared = true;
  m_firstCall = true;
  m_inTotal = 0;
  m_outTotal = 0;
  m_acc = 0;
  m_bits = 0;
  m_prev = 0;
  m_firstWordWritten = false;
}

void CArcCoder::StartExpand() {
  m_prepared = true;
  m_firstCall = true;
  m_window = 0;
  m_valid = 0;
  m_prev = 0;
}

void CArcCoder::Put(uint32_t code, int length) {
  // The code goes in at the low end and must have no bits above its length. Compress adds one only
  // while fewer than 32 bits wait, so at most 31 + 20 = 51 are held.
  m_acc = (m_acc << length) | code;
  m_bits += length;
}

size_t CArcCoder::FlushWords(uint8_t* dst, size_t cap, size_t w) {
  while (m_bits >= 32 && w + 4 <= cap) {
    const auto word = static_cast<uint32_t>(m_acc >> (m_bits - 32));
    // The first word of a wide stream is stored as one 32 bit value, later ones as two 16 bit
    // halves with the high half first. So 0x12345678 becomes 78 56 34 12 at the start and 34 12 78
    // 56 after that. Expand relies on this difference.
    if (m_wide && !m_firstWordWritten) {
      StoreLE32(dst + w, word);
    } else {
      StoreLE16(dst + w, word >> 16);
      StoreLE16(dst + w + 2, word & 0xFFFF);
    }
    m_firstWordWritten = true;
    w += 4;
    m_bits -= 32;
  }
  return w;
}

void CArcCoder::UpdateRatio() {
  if (m_outTotal != 0) {
    m_ratio = static_cast<float>(static_cast<double>(m_inTotal) / static_cast<double>(m_outTotal));
  }
}

int CArcCoder::Compress(const uint8_t* src, size_t* srcBytes, uint8_t* dst, size_t* dstBytes) {
  const size_t n = *srcBytes / 2;
  const size_t cap = *dstBytes;
  size_t w = FlushWords(dst, cap, 0);
  size_t i = 0;
  if (m_firstCall) {
    m_firstCall = false;
    if (m_wide) {
      m_prev = LoadLE16(src);
      // A wide stream opens with its first sample in full behind the prefix 1111, which leaves 12
      // bits of the first word for the codes that follow.
      Put(0xF0000u | m_prev, 20);
      i = 1;
    } else {
      m_prev = 0;
    }
  }
  for (; i < n; ++i) {
    w = FlushWords(dst, cap, w);
    // The output is full, so this sample is left for the next call. The sizes handed back are the
    // bytes consumed and the bytes written.
    if (m_bits >= 32) break;
    uint16_t s = LoadLE16(src + 2 * i);
    // Only the low 12 bits are coded; anything above them is dropped.
    if (!m_wide) s &= 0xFFF;
    const int d = static_cast<int>(s) - static_cast<int>(m_prev);
    if (d >= -112 && d <= 112) {
      Put(m_code[d + 112], m_codeLength[d + 112]);
    } else if (m_wide) {
      // The wide escape carries the sample itself, the narrow ones the size of the difference with
      // the sign in the prefix. Going from 100 to 350, wide stores 350 and narrow stores 250.
      Put(0xF0000u | s, 20);
    } else if (d > 0) {
      Put((0x3Du << 14) | static_cast<uint32_t>(d), 20);
    } else {
      Put((0x3Cu << 14) | static_cast<uint32_t>(-d), 20);
    }
    m_prev = s;
  }
  w = FlushWords(dst, cap, w);
  *srcBytes = i * 2;
  *dstBytes = w;
  m_inTotal += i * 2;
  m_outTotal += w;
  UpdateRatio();
  return i < n ? kCeResultTooLarge : kCeNoError;
}

int CArcCoder::Finish(uint8_t* dst, size_t* dstBytes) {
  // The size is worked out before anything is written. If the buffer is too small the caller gets
  // the size needed and can call again, as no state has changed. With 40 bits waiting that is 4
  // bytes and one 16 bit unit, 6 in all.
  size_t need = 0;
  int b = m_bits;
  bool firstWritten = m_firstWordWritten;
  while (b >= 32) {
    need += 4;
    b -= 32;
    firstWritten = true;
  }
  if (b > 0) need += (m_wide && !firstWritten) ? 4 : static_cast<size_t>((b + 15) / 16) * 2;
  if (*dstBytes < need) {
    *dstBytes = need;
    return kCeResultTooLarge;
  }
  size_t w = FlushWords(dst, need, 0);
  if (m_bits > 0) {
    if (m_wide && !m_firstWordWritten) {
      StoreLE32(dst + w, static_cast<uint32_t>(m_acc << (32 - m_bits)));
      w += 4;
      m_firstWordWritten = true;
    } else {
      // Moves the remaining bits to the top and fills up with zeros. Two zero bits are also the
      // code for a repeated sample, so a reader must know how many samples to ask for.
      const auto word = static_cast<uint32_t>(m_acc << (32 - m_bits));
      StoreLE16(dst + w, word >> 16);
      w += 2;
      if (m_bits > 16) {
        StoreLE16(dst + w, word & 0xFFFF);
        w += 2;
      }
    }
  }
  m_bits = 0;
  m_acc = 0;
  *dstBytes = w;
  m_outTotal += w;
  UpdateRatio();
  return kCeNoError;
}

int CArcCoder::Expand(const uint8_t* src, size_t* srcBytes, uint8_t* dst, size_t* dstBytes) {
  const size_t len = *srcBytes;
  const size_t want = *dstBytes / 2;
  size_t pos = 0;
  size_t got = 0;
  int error = kCeNoError;
  if (m_firstCall) {
    m_firstCall = false;
    m_window = 0;
    m_valid = 0;
    m_prev = 0;
    if (m_wide) {
      if (len < 4) {
        *dstBytes = want * 2;
        return kCeInputEnded;
      }
      const uint32_t word = LoadLE32(src);
      pos = 4;
      // The cast drops the 1111 prefix. The low 12 bits are already codes and go to the top of the
      // window.
      m_prev = static_cast<uint16_t>(word >> 12);
      StoreLE16(dst, m_prev);
      got = 1;
      m_window = static_cast<uint64_t>(word & 0xFFF) << 52;
      m_valid = 12;
    }
  }
  const int look = m_wide ? 5 : 6;
  const int after = m_wide ? 16 : 14;
  auto refill = [&] {
    // Valid bits sit at the top of the window and new ones go right below them. Fewer than 16 are
    // valid when this is called, so one unit is enough for a whole prefix or field.
    m_window |= static_cast<uint64_t>(LoadLE16(src + pos)) << (48 - m_valid);
    m_valid += 16;
    pos += 2;
  };
  while (got < want) {
    if (m_valid < look && len - pos >= 2) refill();
    const Entry& e = m_lookup[m_window >> (64 - look)];
    if (e.action == kInvalid) {
      error = kCeBadStream;
      break;
    }
    // With too few bits left the lookup has seen zeros in their place, so its entry counts only if
    // the whole prefix was really there.
    if (e.prefix > m_valid) {
      error = kCeInputEnded;
      break;
    }
    m_window <<= e.prefix;
    m_valid -= e.prefix;
    if (m_valid < after && len - pos >= 2) refill();
    if (e.width > m_valid) {
      error = kCeInputEnded;
      break;
    }
    uint32_t field = 0;
    // A repeat has no field, and shifting by 64 would be undefined.
    if (e.width != 0) {
      field = static_cast<uint32_t>(m_window >> (64 - e.width));
      m_window <<= e.width;
      m_valid -= e.width;
    }
    uint32_t s = m_prev;
    switch (e.action) {
      case kAdd:
        s = m_prev + field + e.offset;
        break;
      case kSub:
        s = m_prev - field - e.offset;
        break;
      case kAddRaw:
        s = m_prev + (field & 0xFFF);
        break;
      case kSubRaw:
        s = m_prev - (field & 0xFFF);
        break;
      case kSet:
        s = field;
        break;
      default:
        break;
    }
    // The sum may wrap below zero in 32 bits; cutting it to 16 gives the sample. With 5 before it,
    // code 100000 has field 0 and offset 1 and gives 4.
    m_prev = static_cast<uint16_t>(s);
    StoreLE16(dst + 2 * got, m_prev);
    ++got;
  }
  *srcBytes = len - pos;
  *dstBytes = (want - got) * 2;
  // Unlike in Compress, the sizes handed back are what is left: input not read and output not
  // filled. Input left over after the last sample is reported as kCeResultTooLarge.
  if (error == kCeNoError && pos < len) error = kCeResultTooLarge;
  return error;
}

// ---- CArcLl, ARC12ll, ARC16ll ----

CArcLl::CArcLl(ImageInfo* image, bool wide, int type, const char* description)
    : MCompressorExpander(image), m_coder(wide) {
  m_type = type;
  m_description = description;
  m_nominalRatio = 2.0f;
}

bool CArcLl::PrepareCompress() {
  // Without this call Compress fails with kCeNotPrepared; calling it again drops pending bits and
  // begins a new stream.
  m_coder.StartCompress();
  m_error = kCeNoError;
  return true;
}

bool CArcLl::PrepareExpand() {
  m_coder.StartExpand();
  m_error = kCeNoError;
  return true;
}

bool CArcLl::Compress(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) {
  m_error = CheckCompress(m_coder.IsPrepared(), src, srcBytes, dst, dstBytes);
  if (m_error != kCeNoError) return false;
  m_error = m_coder.Compress(static_cast<const uint8_t*>(src), srcBytes, static_cast<uint8_t*>(dst),
                             dstBytes);
  // False with kCeResultTooLarge is not the end of the stream: the sizes tell how far it got, and
  // the caller can go on from there with more room.
  return m_error == kCeNoError;
}

bool CArcLl::EndCompress(void* dst, size_t* dstBytes) {
  if (dstBytes == nullptr) {
    m_error = kCeNullParameter;
    return false;
  }
  if (dst == nullptr) {
    m_error = kCeBadDestinationPointer;
    *dstBytes = 0;
    return false;
  }
  m_error = m_coder.Finish(static_cast<uint8_t*>(dst), dstBytes);
  return m_error == kCeNoError;
}

bool CArcLl::Expand(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) {
  m_error = CheckExpand(m_coder.IsPrepared(), src, srcBytes, dst, dstBytes);
  if (m_error != kCeNoError) return false;
  m_error = m_coder.Expand(static_cast<const uint8_t*>(src), srcBytes, static_cast<uint8_t*>(dst),
                           dstBytes);
  // Input left over is normal when the caller asks for part of the samples, so it counts as
  // success here, though the error code stays set.
  return m_error == kCeNoError || m_error == kCeResultTooLarge;
}

ARC12ll::ARC12ll(ImageInfo* image) : CArcLl(image, false, kCeArc12, "12 bit lossless: ARC") {}
ARC12ll::~ARC12ll() = default;

ARC16ll::ARC16ll(ImageInfo* image) : CArcLl(image, true, kCeArc16, "16 bit lossless: ARC") {}
ARC16ll::~ARC16ll() = default;
