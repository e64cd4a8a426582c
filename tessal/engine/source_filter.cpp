/*
 * Answers pin queries for filters that have output pins only, and holds the file name and media
 * type of a filter that reads a file. The pin queries rest on two virtuals that a derived filter
 * supplies. Load stores what GetCurFile reads back and LeaveGraph clears it, with m_SourceMutex
 * guarding that state.
 */
#include "tessal/engine/source_filter.h"

namespace tsl {

CSource::CSource(const wchar_t* name, IUnknown* outer, HRESULT* result)
    : CBaseFilter(name, outer, result) {}

HRESULT CSource::GetPinCount(std::int32_t dir, std::int32_t* count) {
  if (!count) return E_POINTER;
  if (dir != PINDIR_OUTPUT) return ERROR_INVALID_PARAMETER;
  *count = GetOutputPinCount();
  return S_OK;
}

HRESULT CSource::GetPin(std::int32_t index, std::int32_t dir, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (dir != PINDIR_OUTPUT) return ERROR_INVALID_PARAMETER;
  *pin = GetOutputPin(index);
  // 87 is a positive number, which SUCCEEDED() takes for success, so a caller has to compare with
  // S_OK or test the pin.
  return *pin ? S_OK : static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
}

CFileSourceFilter::CFileSourceFilter(const wchar_t* name, IUnknown* outer, HRESULT* result)
    : CSource(name, outer, result) {}

HRESULT CFileSourceFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IFileSource) return ZorGetInterface(static_cast<IFileSource*>(this), out);
  return CSource::NonDelegatingQueryInterface(iid, out);
}

HRESULT CFileSourceFilter::Load(const wchar_t* fileName, const SMediaType* mediaType) {
  CZorLock lock(m_SourceMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (fileName) m_sFileName = fileName;
  m_nWord1 = 0;
  m_nWord2 = 0;
  m_mt = mediaType ? *mediaType : SMediaType();
  return S_OK;
}

HRESULT CFileSourceFilter::GetCurFile(wchar_t* buffer, std::uint32_t* length,
                                      SMediaType* mediaType) {
  if (!buffer && !length && !mediaType) return E_POINTER;
  CZorLock lock(m_SourceMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (mediaType) *mediaType = m_mt;
  if (length) {
    const std::uint32_t n = static_cast<std::uint32_t>(m_sFileName.size()) + 1;
    if (buffer) {
      // At most the caller's room, the terminator included.
      const std::uint32_t copy = *length < n ? *length : n;
      for (std::uint32_t i = 0; i < copy; ++i) buffer[i] = m_sFileName.c_str()[i];
      // A name cut short still ends in a null: for 15 characters n is 16, and room for 4 takes
      // four characters, then overwrites the last. Room for 0 writes nothing.
      if (copy > 0 && copy < n) buffer[copy - 1] = 0;
    }
    *length = n;
  }
  return S_OK;
}

HRESULT CFileSourceFilter::LeaveGraph() {
  {
    CZorLock lock(m_SourceMutex);
    m_sFileName.clear();
    m_nWord1 = 0;
    m_nWord2 = 0;
    m_mt = SMediaType();
  }
  return CSource::LeaveGraph();
}

}  // namespace tsl
