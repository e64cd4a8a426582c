// The Cvx decompress filter: decodes multi-resolution Cvx images that arrive whole or in
// chunks, assembling the chunks of one image in one sample and decoding what has arrived
// after every chunk that makes it decodable, so the image is refined as it loads.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/filters/transforms.h"

namespace tsl {

class CCvxDecompressFilter : public CDecompressTransformFilter {
 public:
  CCvxDecompressFilter();
  ~CCvxDecompressFilter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  HRESULT SetInputSample(IMediaSample* sample) override;
  bool IsReadyToTransform(EWorkType type) override;
  void OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator, const SMediaType& outputType,
                   bool* finished, HRESULT* result, std::wstring* errorText) override;
  HRESULT DecompressData(SCompDecompData*) override { return E_NOTIMPL; }
  HRESULT Step(OutputPinType* pin, EWorkType type, std::wstring* errorText) override;

  std::int32_t DataCount() const { return m_nData.load(); }
  // Expands groups [Y0, Y1, Cb, Cr] in the first two thirds of `size` bytes into two RGB
  // pixels each, in place from the back.
  static void ConvertYbr422ToRgb(std::uint8_t* pixels, std::size_t size);

 private:
  CZorSpinLock m_DataLock;
  std::atomic<std::int32_t> m_nData{0};
};

void TslRegisterCvxClasses();

}  // namespace tsl
