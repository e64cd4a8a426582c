/*
 * Defines the two interface identifiers and the shared base through which one codec object can be
 * queried for its compressing or its decompressing side. A query is matched against those two
 * identifiers first and otherwise falls through to CZorUnknown; a static helper derives the worker
 * count from the number of processors.
 */
#include "tessal/codecs/codec_interface.h"

#include "tessal/base/helpers.h"

namespace tsl {

const IID IID_ICompressor = {
    0xA4705928, 0xCBF2, 0x42B5, {0xBC, 0xDB, 0x14, 0x83, 0xE6, 0x34, 0xEC, 0x62}};
const IID IID_IDecompressor = {
    0xE2C88FC1, 0x8B5B, 0x42CD, {0x84, 0x44, 0x94, 0xF5, 0x08, 0xDE, 0xC4, 0x86}};

}  // namespace tsl

CCompressDecompressBase::CCompressDecompressBase(const wchar_t* name, IUnknown* outer, long* result)
    : CZorUnknown(name, outer, result) {}

CCompressDecompressBase::~CCompressDecompressBase() = default;

HRESULT CCompressDecompressBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == tsl::IID_ICompressor) {
    // The cast selects the ICompressor subobject. Under multiple inheritance it has its own
    // address, so passing plain `this` on as an untyped pointer would give callers the wrong
    // virtual table.
    return ZorGetInterface(static_cast<tsl::ICompressor*>(this), out);
  }
  if (iid == tsl::IID_IDecompressor) {
    return ZorGetInterface(static_cast<tsl::IDecompressor*>(this), out);
  }
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

int CCompressDecompressBase::GetNumofProcs() {
  const int count = GetProcessorCount();
  // For example, 8 processors give 6 workers and 3 give 1; the result never falls below 1.
  return count > 2 ? count - 2 : 1;
}
