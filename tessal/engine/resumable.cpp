/*
 * Keeps a filter's resume record together with a flag saying whether it counts, and resets objects
 * that are about to be let go.
 */
#include "tessal/engine/resumable.h"

#include <cstring>

namespace tsl {

const IID IID_IResumableFilter = {
    0xEB724918, 0x9676, 0x42AC, {0xAC, 0x19, 0xF5, 0xAB, 0xD3, 0xB8, 0x0A, 0x96}};

namespace {
std::uint32_t ReadLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
}  // namespace

bool CResumable::IsValidRecord(const std::uint8_t* record) {
  if (!record || record[0] == 0 || record[1] == 0) return false;
  // With bytes 0 and 1 set to 1, a record whose other bytes are zero fails; a 1 in byte 4 alone
  // makes it pass.
  return ReadLE32(record + 8) != 0 || ReadLE32(record + 4) != 0 || record[2] != 0;
}

HRESULT CResumable::SetResumeRecord(const std::uint8_t* record) {
  if (!record) {
    // Only the flag is cleared; the old bytes remain but GetResumeRecord no longer hands them out.
    m_bValid = false;
    return S_OK;
  }
  std::memcpy(m_record, record, kResumeRecordSize);
  m_bValid = IsValidRecord(m_record);
  return S_OK;
}

HRESULT CResumable::GetResumeRecord(std::uint8_t* out) {
  if (!m_bValid) return S_FALSE;
  if (out) std::memcpy(out, m_record, kResumeRecordSize);
  return S_OK;
}

HRESULT CResumable::QueryResumableInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IResumableFilter || iid == IID_IUnknown)
    return ZorGetInterface(static_cast<IResumableFilter*>(this), out);
  return E_NOINTERFACE;
}

void ResetAndRelease(IUnknown* object) {
  IResettable* resettable = nullptr;
  const HRESULT found =
      object->QueryInterface(IID_IResettable, reinterpret_cast<void**>(&resettable));
  // The reference gained from QueryInterface keeps a resettable object alive past this release, so
  // Reset can still run on it.
  object->Release();
  if (found == S_OK && resettable) {
    resettable->Reset();
    resettable->Release();
  }
}

}  // namespace tsl
