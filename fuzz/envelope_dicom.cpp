// An image envelope rewriting the identifiers in DICOM bytes: the first byte picks the
// identifiers given (bit 0 study UID, 1 series UID, 2 modality, 3 series description, 4 the SOP
// flag, 5 a given SOP UID); the rest is the bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const std::uint8_t which = in.Byte();
  SDicomIdentifiers ids;
  if (which & 1) ids.studyUid = L"1.2.826.0.1.3680043.2.1125.1";
  if (which & 2) ids.seriesUid = L"1.2.826.0.1.3680043.2.1125.2";
  if (which & 4) ids.modality = L"CT";
  if (which & 8) ids.seriesDescription = L"Derived \u00e9";
  ids.ensureSopUid = (which & 16) != 0;
  if (which & 32) ids.sopUid = L"1.2.826.0.1.3680043.2.1125.3";
  CImageEnvelope envelope;
  const bool ok = envelope.RewriteDicomBytes(in.RestString(), ids);
  std::size_t sum = ok;
  for (const char c : envelope.GetDicomBytes()) sum += static_cast<unsigned char>(c);
  zorfuzz::Consume(sum + envelope.GetDicomSize());
  return 0;
}
