/*
 * Turns a codec request into an argument list for the kit's buffer routines, runs them on a pooled
 * thread environment and writes the outcome back into the same request. Both directions check the
 * request first, hold an environment just for the kit call, and convert exceptions into status
 * codes. The pool is built on first demand under a spin lock, and it is deleted only when the
 * count of live modules, kept by the constructor and destructor, is 0. A self-test sends one raw
 * image through both directions and compares the bytes.
 */
#include "tessal/codecs/j2k_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tessal/base/helpers.h"
#include "tessal/base/trace.h"
#include "tessal/base/zor_lock.h"
#include "tessal/codecs/j2k_compress.h"
#include "tessal/codecs/j2k_expand.h"
#include "tessal/engine/media_type.h"

namespace {

constexpr HRESULT kInvalidParameter = ERROR_INVALID_PARAMETER;

CZorSpinLock& PoolLock() {
  static CZorSpinLock lock;
  return lock;
}
// Guarded by PoolLock(); null until the first GetThreadEnvCache() call and again after
// ClearThreadCache() has deleted the pool.
CKduThreadEnvCache* g_pool = nullptr;

// The text is passed as an argument, not as the format, so a percent sign in a kit message is
// printed as it stands. The colour is console state and has to be put back after the line.
void LogColoured(const wchar_t* colour, const wchar_t* format, const std::string& text) {
  CTslConsole::SetTextColor(colour);
  dprintfW(1, format, text.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

void LogStreams(const std::ostringstream& errors, const std::ostringstream& warnings) {
  if (!errors.str().empty()) LogColoured(L"a0", L"%hs", errors.str());
  if (!warnings.str().empty()) LogColoured(L"e0", L"%hs", warnings.str());
}

// Takes an environment from the pool for one call and gives it back.
class PooledEnv {
 public:
  PooledEnv() {
    long result = 0;
    CJ2kModule::GetThreadEnvCache()->Acquire(&m_env, nullptr, &result);
    // If Acquire leaves the pointer null, Env() returns null and the kit routine is called without
    // an environment.
    if (m_env) m_env->Prepare();
  }
  ~PooledEnv() {
    if (!m_env) return;
    CJ2kModule::GetThreadEnvCache()->Release(&m_env);
    // Release gets the address of m_env and can clear it; a pointer that is still set afterwards
    // is given up here instead.
    if (m_env) m_env->NonDelegatingRelease();
  }
  PooledEnv(const PooledEnv&) = delete;
  PooledEnv& operator=(const PooledEnv&) = delete;
  kdu::kdu_thread_env* Env() { return m_env ? m_env->Env() : nullptr; }

 private:
  CKduThreadEnv* m_env = nullptr;
};

// The result borrows the characters of `words`, so that vector must outlive it and must not be
// changed while the pointers are in use.
std::vector<const char*> Pointers(const std::vector<std::string>& words) {
  std::vector<const char*> out;
  out.reserve(words.size());
  for (const std::string& w : words) out.push_back(w.c_str());
  return out;
}

}  // namespace

// --- thread environments -------------------------------------------------------------------

CKduThreadEnv::CKduThreadEnv(IUnknown* outer, long* result)
    : CZorUnknown(L"<<NO_ADD>>", outer, result) {}

CKduThreadEnv::~CKduThreadEnv() {
  if (m_env.exists()) m_env.destroy();
}

void CKduThreadEnv::Prepare() {
  // An environment that comes back from the pool with its group returns here, so the workers are
  // not added a second time. If create() failed earlier, the next call tries again.
  if (m_env.exists()) return;
  if (!m_env.create()) return;
  for (int i = 0; i < 3; ++i) m_env.add_thread();
}

// The result runs from 5 to 20: up to 3 processors give 5, 4 give 10, and 6 or more give 20.
std::int32_t CKduThreadEnvCache::CapacityFor(int processors) {
  const int k = processors <= 2 ? 1 : std::min(processors - 2, 4);
  return 5 * k;
}

// --- the module ----------------------------------------------------------------------------

std::atomic<std::int64_t> CJ2kModule::s_live{0};

CJ2kModule::CJ2kModule(IUnknown* outer, long* result)
    : CCompressDecompressBase(L"CJ2kModule", outer, result) {
  s_live.fetch_add(1);
}

CJ2kModule::~CJ2kModule() { s_live.fetch_sub(1); }

CKduThreadEnvCache* CJ2kModule::GetThreadEnvCache() {
  // The lock covers the test and the creation together, so two first callers cannot each build a
  // pool. The pointer is used after the lock is gone, so callers need a live module to keep
  // ClearThreadCache() from deleting the pool under them.
  CZorUntimedLock guard(PoolLock());
  if (!g_pool) g_pool = new CKduThreadEnvCache(CKduThreadEnvCache::CapacityFor(GetProcessorCount()));
  return g_pool;
}

void CJ2kModule::ClearThreadCache() {
  CZorUntimedLock guard(PoolLock());
  if (s_live.load() != 0) return;
  delete g_pool;
  g_pool = nullptr;
}

HRESULT CJ2kModule::Compress(tsl::SCompDecompData* data) {
  if (!data) return E_POINTER;
  // The output must come in empty, with a null pointer and size 0, because the buffer is allocated
  // during the call and an existing pointer would be overwritten. A request refused here keeps its
  // old hrStatus.
  if (!data->ppOutput || *data->ppOutput || !data->pOutputSize || *data->pOutputSize != 0 ||
      !data->pMediaType || !data->ppInput || !*data->ppInput || !data->pInputSize)
    return kInvalidParameter;
  data->hrStatus = 0;
  data->pszMessage = nullptr;
  if (data->fQuality == 0.0f) return kInvalidParameter;
  const tsl::SMediaType& media = *static_cast<const tsl::SMediaType*>(data->pMediaType);
  const std::size_t inputBytes = *data->pInputSize;
  // The kit routine takes a 32-bit length, so a larger input is refused before the cast below
  // could cut it.
  if (inputBytes == 0 || inputBytes > std::numeric_limits<kdu::kdu_uint32>::max())
    return kInvalidParameter;

  const bool lossy = data->fQuality < 1.0f;
  int layers = 1;
  if (!lossy) {
    // The product is formed in double so that it cannot overflow an int. For 640 x 476 at 8 bits
    // it is 2437120, its root is cut to 1561, 1561 / 256 gives 6, and 6 + 8 makes 14 layers.
    const double product = static_cast<double>(media.height) * media.width * media.bits;
    layers = static_cast<int>(static_cast<std::int64_t>(std::sqrt(product)) / 256) + 8;
  }
  char text[64];
  std::vector<std::string> args = {"", "-i", "", "-o", ""};
  std::snprintf(text, sizeof text, "Sdims={%d,%d}", media.height, media.width);
  args.emplace_back(text);
  std::snprintf(text, sizeof text, "Sprecision=%d", media.bits * media.samples);
  args.emplace_back(text);
  if (lossy) {
    args.emplace_back("Creversible=no");
    args.emplace_back("Ckernels=W9X7");
    // The length limit is the input size times the quality, cut to a whole number: 913920 bytes at
    // quality 0.25 give 228480.
    std::snprintf(text, sizeof text, "Creslengths=%d",
                  static_cast<int>(static_cast<double>(inputBytes) * data->fQuality));
    args.emplace_back(text);
  } else {
    args.emplace_back("Creversible=yes");
    args.emplace_back("Ckernels=W5X3");
  }
  std::snprintf(text, sizeof text, "Clayers=%d", layers);
  args.emplace_back(text);
  args.emplace_back(media.isSigned ? "Ssigned=yes" : "Ssigned=no");
  const std::vector<const char*> argv = Pointers(args);

  std::ostringstream errors, warnings;
  kdu::kdu_byte* output = nullptr;
  kdu::kdu_uint32 outputSize = 0;
  {
    // The inner scope gives the environment back to the pool before the messages are logged and
    // the result is handled.
    PooledEnv env;
    try {
      const int rc = zorkdu::buffer_compress(static_cast<int>(argv.size()), argv.data(),
                                             *data->ppInput,
                                             static_cast<kdu::kdu_uint32>(inputBytes), &output,
                                             &outputSize, &errors, &warnings, false, env.Env());
      // The routine can fail by return code or by exception, and both ways end in the status -1.
      if (rc != 0) data->hrStatus = -1;
    } catch (const char* failure) {
      LogColoured(L"a0", L"Error compressing to J2K: %hs\n", failure ? failure : "");
      data->hrStatus = -1;
    } catch (...) {
      data->hrStatus = -1;
    }
  }
  LogStreams(errors, warnings);
  if (data->hrStatus != 0 || !output) {
    // A failed call may already have set the buffer, so it is freed here and the caller's pointer
    // stays null; delete[] accepts null. A success code without a buffer is turned into a failure
    // as well.
    delete[] output;
    if (data->hrStatus == 0) data->hrStatus = -1;
    *data->pOutputSize = 0;
    data->nCompressedSize = 0;
    return data->hrStatus;
  }
  *data->ppOutput = output;
  *data->pOutputSize = outputSize;
  data->nCompressedSize = outputSize;
  data->nFormat = tsl::CODEC_FORMAT_J2K;
  return data->hrStatus;
}

HRESULT CJ2kModule::Decompress(tsl::SCompDecompData* data) {
  if (!data) return E_POINTER;
  // Its destructor runs on each return below, including refused requests, and after nFormat has
  // been tested. A caller who repeats a call with the same structure must therefore set nFormat to
  // J2K again.
  struct Finish {
    tsl::SCompDecompData* d;
    ~Finish() {
      d->fQuality = 1.0f;
      d->nFormat = tsl::CODEC_FORMAT_RAW;
    }
  } finish{data};
  // The code-stream length is nCompressedSize; it must lie within the input buffer.
  if (data->nFormat != tsl::CODEC_FORMAT_J2K || !data->ppOutput || !*data->ppOutput ||
      !data->pOutputSize || *data->pOutputSize == 0 || !data->ppInput || !*data->ppInput ||
      !data->pInputSize || *data->pInputSize == 0 || data->nCompressedSize == 0 ||
      data->nCompressedSize > *data->pInputSize ||
      data->nCompressedSize > std::numeric_limits<kdu::kdu_uint32>::max())
    return kInvalidParameter;
  data->hrStatus = 0;
  data->pszMessage = nullptr;
  data->nDecompressedSize = 0;

  const char* const argv[] = {"", "-i", "", "-o", ""};
  // The kit counts in 32 bits, so a larger output buffer is offered only up to 4294967295 bytes.
  const kdu::kdu_uint32 capacity = static_cast<kdu::kdu_uint32>(
      std::min<std::size_t>(*data->pOutputSize, std::numeric_limits<kdu::kdu_uint32>::max()));
  auto* media = static_cast<tsl::SMediaType*>(data->pMediaType);
  zorkdu::image_extent extent;
  kdu::kdu_uint32 decoded = 0;
  HRESULT result = S_OK;
  {
    PooledEnv env;
    try {
      const int rc = zorkdu::buffer_expand(5, argv, *data->ppInput,
                                           static_cast<kdu::kdu_uint32>(data->nCompressedSize),
                                           *data->ppOutput, capacity, &decoded, env.Env(), 0,
                                           media ? &extent : nullptr);
      // A non-zero code from the routine is passed on as the result itself, while exceptions
      // become E_FAIL.
      if (rc != 0) result = rc;
    } catch (const char* failure) {
      LogColoured(L"a0", L"J2K: Exception while decompressing: %hs\n", failure ? failure : "");
      result = E_FAIL;
    } catch (...) {
      CTslConsole::SetTextColor(L"a0");
      dprintfW(1, L"J2K: Unhandled exception while decompressing\n");
      CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
      result = E_FAIL;
    }
  }
  data->hrStatus = result;
  if (result != S_OK) return result;
  data->nDecompressedSize = decoded;
  // Reached only on success, so a failed call leaves the caller's media description as it was.
  if (media) {
    media->width = extent.width;
    media->height = extent.height;
  }
  return S_OK;
}

bool CJ2kModule::Test(const wchar_t* rawPath) {
  constexpr int kWidth = 640, kHeight = 476, kSamples = 3;
  constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * kSamples;
  std::vector<std::uint8_t> raw(kBytes);
  std::FILE* f = rawPath ? std::fopen(plat::WideToAnsi(rawPath).c_str(), "rb") : nullptr;
  if (!f) return false;
  const std::size_t got = std::fread(raw.data(), 1, kBytes, f);
  std::fclose(f);
  // A file shorter than 640 x 476 x 3 = 913920 bytes fails the test; in a longer one the bytes
  // after that count are ignored.
  if (got != kBytes) return false;

  tsl::SMediaType media;
  media.width = kWidth;
  media.height = kHeight;
  media.bits = 8;
  media.samples = kSamples;
  media.colorSpace = 16;
  std::uint8_t* input = raw.data();
  std::size_t inputSize = kBytes;
  std::uint8_t* coded = nullptr;
  std::size_t codedSize = 0;
  tsl::SCompDecompData c{};
  c.ppInput = &input;
  c.pInputSize = &inputSize;
  c.ppOutput = &coded;
  c.pOutputSize = &codedSize;
  // Quality 1 selects the reversible path, which the exact byte comparison at the end depends on.
  c.fQuality = 1.0f;
  c.nFormat = tsl::CODEC_FORMAT_RAW;
  c.pMediaType = &media;
  CJ2kModule module;
  if (module.Compress(&c) != 0) return false;

  std::vector<std::uint8_t> back(kBytes);
  std::uint8_t* out = back.data();
  std::size_t outSize = kBytes;
  tsl::SCompDecompData d{};
  d.ppInput = &coded;
  d.pInputSize = &codedSize;
  d.ppOutput = &out;
  d.pOutputSize = &outSize;
  d.nCompressedSize = codedSize;
  d.nFormat = tsl::CODEC_FORMAT_J2K;
  // The operands run from left to right, so the size and the pixels are looked at only after
  // Decompress has succeeded.
  const bool ok = module.Decompress(&d) == S_OK && d.nDecompressedSize == kBytes && back == raw;
  // Compress allocated this buffer for its caller, so it is freed here whether or not the
  // comparison held.
  delete[] coded;
  if (ok) dprintfW(1, L"J2K test *PASSED*\n");
  return ok;
}
