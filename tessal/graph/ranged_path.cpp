/*
 * Splits a path into a file name and an optional byte range, then opens the whole file or a window
 * onto that range through the link manager. A malformed range counts as part of the name, while a
 * well-formed one outside the file is an error.
 */
#include "tessal/graph/ranged_path.h"

#include <limits>
#include <new>

#include "tessal/engine/file_link.h"
#include "tessal/engine/virtual_file.h"

namespace tsl {

namespace {

// A non-empty run of decimal digits that fits 64 bits.
bool Decimal(const std::wstring& text, std::uint64_t* value) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const auto digit = static_cast<std::uint64_t>(c - L'0');
    // Tests before multiplying, so v never wraps: with v at 1844674407370955161 a digit 5 still
    // fits and a 6 does not.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

}  // namespace

// Works from the right: "a'b'100'50" gives name "a'b", offset 100 and length 50.
SRangedPath SplitRangedPath(const std::wstring& path) {
  SRangedPath out;
  out.name = path;
  const std::size_t last = path.rfind(L'\'');
  // Position 0 would leave an empty name and make last - 1 wrap.
  if (last == std::wstring::npos || last == 0) return out;
  const std::size_t middle = path.rfind(L'\'', last - 1);
  if (middle == std::wstring::npos || middle == 0) return out;
  std::uint64_t offset = 0, length = 0;
  if (!Decimal(path.substr(middle + 1, last - middle - 1), &offset) ||
      !Decimal(path.substr(last + 1), &length))
    return out;
  out.name = path.substr(0, middle);
  out.ranged = true;
  out.offset = offset;
  out.length = length;
  return out;
}

HRESULT OpenRangedFile(IFileLinkManager* links, const std::wstring& path, IFileZavazuor** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!links) return E_POINTER;
  const SRangedPath split = SplitRangedPath(path);
  IFileLink* link = nullptr;
  HRESULT hr = links->GetLink(split.name.c_str(), &link);
  if (hr != S_OK || !link) return hr != S_OK ? hr : E_FAIL;
  IFileZavazuor* whole = nullptr;
  hr = link->GetZavazuor(&whole);
  link->Release();
  if (hr != S_OK || !whole) return hr != S_OK ? hr : E_FAIL;
  if (!split.ranged) {
    *out = whole;
    return S_OK;
  }
  const std::uint64_t size = whole->GetSize();
  // Subtracting avoids overflow in offset + length. For size 100 and offset 90, length 10 passes
  // and 11 fails.
  if (size == kUnknownSize || split.offset > size || split.length > size - split.offset) {
    whole->Release();
    return ERROR_INVALID_PARAMETER;
  }
  auto* window = new (std::nothrow) CVirtualFile(whole, split.offset, split.length);
  whole->Release();
  if (!window) return E_OUTOFMEMORY;
  window->NonDelegatingAddRef();
  *out = window;
  return S_OK;
}

}  // namespace tsl
