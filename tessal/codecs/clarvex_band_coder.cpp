// Band entropy coder of the multi-resolution compressor.
#include <algorithm>

#include "tessal/codecs/image_info.h"
#include "tessal/codecs/tarsk_clar_vex.h"

namespace {

// Steps the base block length with the image width. The bounds are exclusive: 512 columns give 24,
// 513 give 32. EstimateMedian uses half of this as its zero-run length.
int BandBlockLength(int columns) {
  if (columns > 1500) return 64;
  if (columns > 1024) return 52;
  if (columns > 640) return 44;
  if (columns > 512) return 32;
  if (columns > 256) return 24;
  if (columns > 128) return 20;
  return 16;
}

// Maps an estimated median to a class from 0 to 6. The top class also takes the 400 that
// EstimateMedian returns when its histogram falls short.
int ClassFromMedian(int m) {
  if (m < 8) return 0;
  if (m <= 17) return 1;
  if (m <= 44) return 2;
  if (m <= 89) return 3;
  if (m <= 179) return 4;
  if (m <= 319) return 5;
  return 6;
}

// Travels through EncodeValues as an untyped pointer, so the loader paired with it must use the
// same T.
template <class T>
struct BandContext {
  const T* samples;
};

// Widens a range of samples to int32_t, so one callback type serves both 16-bit and 32-bit bands.
template <class T>
void LoadBand(void* ctx, size_t first, size_t count, int32_t* out) {
  const T* s = static_cast<BandContext<T>*>(ctx)->samples + first;
  for (size_t i = 0; i < count; ++i) out[i] = s[i];
}

}  // namespace

// Estimates the median magnitude from the leading part of the band and reports whether long zero
// runs are frequent. If they are, the zeros inside them are taken out before the median is read,
// so empty areas don't pull it down to 0.
template <class T>
int Tarsk_Clar_Vex::EstimateMedian(const T* samples, size_t count, bool* zeroRuns) {
  const size_t w = static_cast<size_t>(std::max(1, m_image != nullptr ? m_image->GetColumns() : 1));
  const size_t h = static_cast<size_t>(std::max(0, m_image != nullptr ? m_image->GetRows() : 0));
  const size_t f = static_cast<size_t>(BandBlockLength(static_cast<int>(w)) / 2);
  const size_t n = count;
  // A 512 x 512 image starts with 512 * 50 = 25600 samples. A shorter band is used in whole rows,
  // or entirely if it doesn't fill one row.
  size_t e = std::min<size_t>(w * std::max<size_t>(50, h / 64), 51200);
  if (e > n) e = n >= w ? w * (n / w) : n;
  uint16_t hist[400] = {};
  size_t runs = 0;
  size_t zeros = 0;
  size_t i = 0;
  for (;;) {
    // i and zeros carry over when the outer loop raises e, so no sample is counted twice and a run
    // may span the old end.
    for (; i < e; ++i) {
      const int64_t v = samples[i];
      if (v == 0) {
        ++hist[0];
        // A run counts once per f zeros and then restarts: with f = 12, 30 zeros in a row give two
        // runs.
        if (++zeros == f) {
          ++runs;
          zeros = 0;
        }
      } else {
        zeros = 0;
        const int64_t a = v < 0 ? -v : v;
        if (a < 400) ++hist[a];
      }
    }
    const size_t effective = runs > e / w ? e - f * runs : e;
    // The 51200 cap can start a wide image below 50 rows: 2048 columns begin with 25. e then grows
    // four rows at a time until enough samples lie outside runs or the band ends.
    if (effective >= 50 * w || e >= n) break;
    e = std::min(e + 4 * w, n);
  }
  const bool flag = runs > e / w;
  if (flag) {
    e -= f * runs;
    // Each counted run put f zeros into this bucket, so the same number leaves both e and hist[0].
    hist[0] = static_cast<uint16_t>(hist[0] - f * runs);
  }
  if (zeroRuns != nullptr) *zeroRuns = flag;
  const size_t half = e / 2;
  if (half <= f) return 0;
  size_t total = 0;
  for (int k = 0; k < 400; ++k) {
    total += hist[k];
    // Magnitudes of 400 and up count in e but have no bucket. If they make up half of the samples,
    // this test never succeeds and the result is 400.
    if (total > half) return k;
  }
  return 400;
}

int Tarsk_Clar_Vex::EstimateMedian16(const int16_t* samples, size_t count, bool* zeroRuns) {
  return EstimateMedian(samples, count, zeroRuns);
}

int Tarsk_Clar_Vex::EstimateMedian32(const int32_t* samples, size_t count, bool* zeroRuns) {
  return EstimateMedian(samples, count, zeroRuns);
}

template <class T>
void Tarsk_Clar_Vex::ChooseBandParametersT(const T* samples, size_t inBytes) {
  const int w = std::max(1, m_image != nullptr ? m_image->GetColumns() : 1);
  int p = BandBlockLength(w);
  bool runs = false;
  const int median = EstimateMedian(samples, inBytes / sizeof(T), &runs);
  const int c = ClassFromMedian(median);
  // Small medians lengthen the block by half: 44 becomes 66, which the mask lowers to 64.
  // DecodeBand rejects a 16-bit stream whose block length isn't a multiple of 4.
  if ((median < 3 && !runs) || median == 1) p += p / 2;
  p &= ~3;
  // For class 2 the values after p are 0, 3, 4, 5, 10, 4 here and 2, 3, 4, 5, 2, 4 in the other
  // branch. The class is at most 6, so c + 3 stays within 9, the highest family id DecodeBand
  // accepts.
  if (runs && c > 0) {
    SetStreamParameters(p, 0, c + 1, c + 2, c + 3, 8 + c, c + 2);
  } else {
    SetStreamParameters(p, c, c + 1, c + 2, c + 3, c, c + 2);
  }
}

void Tarsk_Clar_Vex::ChooseBandParameters(const int16_t* samples, size_t inBytes) {
  ChooseBandParametersT(samples, inBytes);
}

void Tarsk_Clar_Vex::ChooseBandParameters(const int32_t* samples, size_t inBytes) {
  ChooseBandParametersT(samples, inBytes);
}

// Returns true even when input is left over: *inBytes then holds the bytes consumed and *outBytes
// the bytes written, and the caller continues from there.
template <class T>
bool Tarsk_Clar_Vex::EncodeBand(const T* samples, size_t* inBytes, void* out, size_t* outBytes) {
  if (samples == nullptr || inBytes == nullptr || out == nullptr || outBytes == nullptr) {
    m_error = kCeNullParameter;
    return false;
  }
  auto* dst = static_cast<uint8_t*>(out);
  const size_t cap = *outBytes & ~size_t{3};
  const size_t n = *inBytes / sizeof(T);
  size_t w = 0;
  if (m_enc.headerPending) {
    // Without room for the header nothing is consumed and headerPending stays set, so a later call
    // tries again.
    if (cap < 4) {
      *inBytes = 0;
      *outBytes = 0;
      return true;
    }
    // Parameters come from the samples of this one call and must be set before the header word is
    // written; later calls keep them.
    ChooseBandParameters(samples, n * sizeof(T));
    WriteHeaderWord(dst);
    m_enc.headerPending = false;
    w = 4;
  }
  BandContext<T> ctx{samples};
  size_t written = 0;
  // DecodeBand makes the same choice between 16 and 18 by sample type, and the two must stay in
  // step.
  const size_t done = EncodeValues(&LoadBand<T>, &ctx, n, dst + w, cap - w, &written, false,
                                   sizeof(T) == 2 ? 16 : 18);
  w += written;
  *inBytes = done * sizeof(T);
  *outBytes = w;
  m_enc.srcTotal += done * sizeof(T);
  m_enc.dstTotal += w;
  return true;
}

bool Tarsk_Clar_Vex::EncodeBand16(const int16_t* samples, size_t* inBytes, void* out,
                                  size_t* outBytes) {
  return EncodeBand(samples, inBytes, out, outBytes);
}

bool Tarsk_Clar_Vex::EncodeBand32(const int32_t* samples, size_t* inBytes, void* out,
                                  size_t* outBytes) {
  return EncodeBand(samples, inBytes, out, outBytes);
}

// Advances *in and *out past what was used and leaves the remaining bytes in *inBytes and
// *outBytes, so a stream can be decoded in pieces.
template <class T>
bool Tarsk_Clar_Vex::DecodeBand(const uint8_t** in, size_t* inBytes, T** out, size_t* outBytes) {
  if (in == nullptr || *in == nullptr || inBytes == nullptr || out == nullptr || *out == nullptr ||
      outBytes == nullptr) {
    m_error = kCeNullParameter;
    return false;
  }
  const uint8_t* p = *in;
  size_t len = *inBytes;
  T* o = *out;
  size_t want = *outBytes / sizeof(T);
  if (m_dec.headerExpected) {
    // A partial header is not an error: nothing moves, and the caller comes back with at least 4
    // bytes.
    if (len < 4) return true;
    if (p[0] > 1) {
      m_error = kCeNewerStream;
      return false;
    }
    const int block = p[1];
    // Each byte packs two family ids, high half first: 0x23 gives 2 and 3.
    const int ids[4] = {p[2] >> 4, p[2] & 15, p[3] >> 4, p[3] & 15};
    if (block == 0 || (sizeof(T) == 2 && (block & 3) != 0) || ids[0] > 9 || ids[1] > 9 ||
        ids[2] > 9 || ids[3] > 9) {
      m_error = kCeBadStream;
      return false;
    }
    m_dec.checksum = p[0] != 0;
    m_dec.blockLength = block;
    for (int s = 0; s < 4; ++s) m_dec.families[s] = static_cast<uint8_t>(ids[s]);
    m_dec.headerExpected = false;
    p += 4;
    len -= 4;
  }
  const DecodeMode mode{false, sizeof(T) == 2 ? 16 : 18, false};
  int32_t buf[4096];
  size_t produced = 0;
  Stop stop;
  // Decodes through a fixed buffer and narrows to T. Room for 5000 samples takes chunks of 4096
  // and 904, then a call with no room, after which the loop ends.
  for (;;) {
    const size_t chunk = std::min<size_t>(want, 4096);
    size_t used = 0;
    size_t got = 0;
    stop = DecodeValues(p, len, &used, buf, chunk, &got, mode);
    p += used;
    len -= used;
    for (size_t i = 0; i < got; ++i) o[i] = static_cast<T>(buf[i]);
    o += got;
    want -= got;
    produced += got;
    if (stop != Stop::kOutputFull || chunk == 0) break;
  }
  // Progress is stored before the stop reason is examined, so samples decoded ahead of an error
  // still count.
  m_dec.consumed += static_cast<size_t>(p - *in);
  m_dec.produced += produced * sizeof(T);
  *in = p;
  *inBytes = len;
  *out = o;
  *outBytes -= produced * sizeof(T);
  if (stop == Stop::kBadStream) {
    m_error = kCeBadStream;
    return false;
  }
  if (stop == Stop::kFrameEnd) {
    if (m_dec.checksum && m_dec.storedSum != m_dec.sum) {
      m_error = kCeBadChecksum;
      return false;
    }
    // The end of a frame still returns true; the caller recognises it by this code in m_error.
    m_error = kCeEndOfBlock;
  }
  return true;
}

bool Tarsk_Clar_Vex::DecodeBand16(const uint8_t** in, size_t* inBytes, int16_t** out,
                                  size_t* outBytes) {
  return DecodeBand(in, inBytes, out, outBytes);
}

bool Tarsk_Clar_Vex::DecodeBand32(const uint8_t** in, size_t* inBytes, int32_t** out,
                                  size_t* outBytes) {
  return DecodeBand(in, inBytes, out, outBytes);
}
