/*
 * Produces the output for one payload request in a single pass over shared request state.
 * Decompress picks a kind, resets the result fields, checks the caller's pointers and then runs
 * one branch: hand the buffer over, inflate into a new array, or expand in place into the caller's
 * output. Results travel through the pointers in InpData and OutData, so the caller's own
 * variables change. Refusals go through Fail, except in the JPEG 2000 branch, which reports the
 * expander's own message.
 */
#include "tessal/payloads/decompress.h"

#include <cstring>
#include <new>
#include <vector>

#include "tessal/base/gunzip.h"
#include "tessal/payloads/j2k_buffer_expand.h"

namespace {

const wchar_t* MissingPointer(const SDecompressData& d) {
  if (d.pData == nullptr) return L"pData==NULL";
  if (d.nSize == nullptr) return L"nSize==NULL";
  if (d.hFile == nullptr) return L"hFile==NULL";
  if (d.hMapping == nullptr) return L"hMapping==NULL";
  return nullptr;
}

bool Fail(SDecompressRequest& r, const wchar_t* text) {
  r.nError = 1;
  r.sErrorText = text;
  r.nComplete = 4;
  return false;
}

}  // namespace

std::uint32_t CDecompress::KindOfContentType(const wchar_t* contentType, std::uint32_t fallback,
                                             bool failed) {
  if (contentType != nullptr) {
    std::wstring lower(contentType);
    // Folds ASCII letters only, so the result does not depend on the locale: "Application/GZIP"
    // becomes "application/gzip" and matches "application/gz", giving 1.
    for (wchar_t& c : lower)
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (lower.find(L"application/raw") != std::wstring::npos) return 0;
    if (lower.find(L"application/zip") != std::wstring::npos ||
        lower.find(L"application/gz") != std::wstring::npos)
      return 1;
    if (lower.find(L"application/zl") != std::wstring::npos) return 3;
    if (lower.find(L"application/zp") != std::wstring::npos) return 5;
  }
  // With fallback 8 and failed set, an unrecognised type gives 0, so the bytes pass through raw
  // instead of being decoded.
  return failed ? 0 : fallback;
}

bool CDecompress::Decompress(SDecompressRequest* request) {
  if (request == nullptr) return false;
  SDecompressRequest& r = *request;
  // Must run before the reset below, because nError still carries the caller's failure mark here.
  const std::uint32_t kind = KindOfContentType(r.pContentType, r.nDefaultKind, r.nError == 1);
  r.nError = 0;
  r.sErrorText.clear();
  r.nComplete = 0;

  if (const wchar_t* missing = MissingPointer(r.InpData)) return Fail(r, missing);
  if (const wchar_t* missing = MissingPointer(r.OutData)) return Fail(r, missing);
  SDecompressData& in = r.InpData;
  SDecompressData& out = r.OutData;
  if (*in.pData == nullptr) return Fail(r, L"*InpData.pData==NULL");

  switch (kind) {
    case 0:
    case 9:
    case 10:
      // The buffer or mapping itself moves to the output.
      *out.pData = *in.pData;
      *out.nSize = *in.nSize;
      *out.hFile = *in.hFile;
      *out.hMapping = *in.hMapping;
      *in.pData = nullptr;
      *in.hFile = nullptr;
      *in.hMapping = nullptr;
      // The input size is not cleared with the other input variables, so it can still be read
      // here.
      r.nResultSize = *in.nSize;
      r.nComplete = 4;
      return true;
    case 1:
    case 5: {
      std::vector<std::uint8_t> bytes;
      // The size limit keeps the later cast to the 32-bit nSize from truncating.
      if (!GunzipBuffer(*in.pData, *in.nSize, bytes) || bytes.size() > UINT32_MAX)
        return Fail(r, L"Incorrect GZIP format of input buffer");
      auto* copy = new (std::nothrow) std::uint8_t[bytes.empty() ? 1 : bytes.size()];
      if (copy == nullptr) return Fail(r, L"Incorrect GZIP format of input buffer");
      if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
      *out.pData = copy;
      *out.nSize = static_cast<std::uint32_t>(bytes.size());
      *out.hFile = nullptr;
      *out.hMapping = nullptr;
      r.nResultSize = *out.nSize;
      // A null mapping means the input is a new[] array, released only now that inflating and
      // copying have succeeded; earlier returns leave it intact.
      if (*in.hMapping == nullptr) {
        delete[] *in.pData;
        *in.pData = nullptr;
      }
      r.nComplete = 4;
      return true;
    }
    case 8: {
      std::wstring message;
      // The input length comes from nBytes here, not from *in.nSize as in the other branches.
      const bool ok = ExpandJ2kBuffer(*in.pData, r.nBytes, out.pData, out.nSize, &message);
      r.sErrorText = message;
      if (!ok) {
        // Reported as a failure: a partial picture is never taken for the image.
        r.nResultSize = 0;
        r.nError = 1;
        if (r.sErrorText.empty()) r.sErrorText = L"JPEG 2000 expansion failed";
        r.nComplete = 4;
        return false;
      }
      r.nResultSize = *out.nSize;
      return true;
    }
    default:
      return Fail(r, L"Unknown input data format");
  }
}
