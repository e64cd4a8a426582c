// The JPEG 2000 codec module: raw pixels (code 6) to a JPEG 2000 file (code 7) and back through
// the kit's buffer routines, on kit thread environments pooled process-wide.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/codecs/codec_interface.h"
#include "tessal/codecs/j2k_kit.h"
#include "tessal/engine/cache_list.h"

// One kit thread environment, reused from call to call.
class CKduThreadEnv : public CZorUnknown, public CReusable<CKduThreadEnv> {
 public:
  CKduThreadEnv(IUnknown* outer, long* result);
  ~CKduThreadEnv() override;

  // Creates the thread group with 3 worker threads on first use; without a group the
  // environment is used single-threaded.
  void Prepare();
  kdu::kdu_thread_env* Env() { return &m_env; }

 private:
  kdu::kdu_thread_env m_env;
};

class CKduThreadEnvCache : public CCachedAllocator<CKduThreadEnv> {
 public:
  explicit CKduThreadEnvCache(std::int32_t capacity) : CCachedAllocator(capacity) {}
  // Pooled environments for p processors: 5 x k with k = 1 for p <= 2, else min(p - 2, 4).
  static std::int32_t CapacityFor(int processors);
};

class CJ2kModule : public CCompressDecompressBase {
 public:
  explicit CJ2kModule(IUnknown* outer = nullptr, long* result = nullptr);
  ~CJ2kModule() override;

  // Raw pixels of pMediaType (a tsl::SMediaType) into a new JP2 buffer (delete[] by the
  // caller): fQuality 1 or more codes losslessly, below 1 lossy to that fraction of the input.
  HRESULT Compress(tsl::SCompDecompData* data) override;
  // A JP2 file or code-stream of nCompressedSize bytes into the caller's output buffer; an
  // optional pMediaType receives the image's width and height. Always leaves fQuality 1 and
  // nFormat 6.
  HRESULT Decompress(tsl::SCompDecompData* data) override;

  static CKduThreadEnvCache* GetThreadEnvCache();
  // Deletes the pool when no module is alive.
  static void ClearThreadCache();
  // Compresses and expands a 640 x 476 x 3 8-bit raw file and compares; logs the outcome.
  static bool Test(const wchar_t* rawPath);
  static std::int64_t LiveModules() { return s_live.load(); }

 private:
  static std::atomic<std::int64_t> s_live;
};
