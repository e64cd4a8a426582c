// Person-name values: the first byte chooses the character set (ISO_IR 100, \ISO 2022 IR 87,
// \ISO 2022 IR 149, ISO_IR 192, GB18030), the rest is one encoded name parsed, formatted and
// encoded again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/transcoder_error.h"
#include "viewer/model/person_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > zorfuzz::kMaxInput) return 0;
  static const char* const kSets[] = {"ISO_IR 100", "\\ISO 2022 IR 87", "\\ISO 2022 IR 149", "ISO_IR 192",
                                      "GB18030"};
  CDicomCharset converter(kSets[data[0] % 5]);
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  SPersonNameValue name;
  std::size_t sum = 0;
  try {
    name.Parse(bytes, converter);
    sum += name.Format().size();
    sum += name.Encode(converter).size();
  } catch (transcoder_exception_t code) {
    sum += static_cast<std::size_t>(code);
  }
  zorfuzz::Consume(sum);
  return 0;
}
