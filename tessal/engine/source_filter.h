// Source filters: a filter with output pins only (tsl::CSource) and one that reads a named file
// (tsl::CFileSourceFilter, tsl::IFileSource).
#pragma once

#include <cstdint>
#include <string>

#include "tessal/engine/base_filter.h"
#include "tessal/engine/media_type.h"

namespace tsl {

class CSource : public CBaseFilter {
 public:
  CSource(const wchar_t* name, IUnknown* outer, HRESULT* result);

  // Direction 1 only (87 otherwise; E_POINTER for a null out).
  HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) override;
  // The pin's IPin with a reference; 87 when there is no pin of that index.
  HRESULT GetPin(std::int32_t index, std::int32_t dir, IPin** pin) override;

  virtual std::int32_t GetOutputPinCount() = 0;
  // The pin with a reference, or null.
  virtual IPin* GetOutputPin(std::int32_t index) = 0;
};

class CFileSourceFilter : public CSource, public IFileSource {
 public:
  CFileSourceFilter(const wchar_t* name, IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IFileSource, then the filter base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // A null name keeps the stored one; a null media type clears it. Always 0.
  HRESULT Load(const wchar_t* fileName, const SMediaType* mediaType) override;
  // E_POINTER when all three are null. The length becomes the name's length plus one; the
  // name (with its terminator) is copied only when the length is given too.
  HRESULT GetCurFile(wchar_t* buffer, std::uint32_t* length, SMediaType* mediaType) override;

  // Clears the name, the two words and the media type, then leaves as the base does.
  HRESULT LeaveGraph() override;

 protected:
  CZorMutex m_SourceMutex;
  std::wstring m_sFileName;
  std::uint32_t m_nWord1 = 0;
  std::uint32_t m_nWord2 = 0;
  SMediaType m_mt;
};

}  // namespace tsl
