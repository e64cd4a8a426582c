// The "dicomprint" servlet's printer list reply (a control file of printer and format
// sections) read into printers and their film formats.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/keyimages/dicom_printers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  std::wstring text;
  if (!plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size), text)) return 0;
  std::size_t sum = 0;
  for (const CDicomPrinterInfo& printer : ParsePrinterList(text))
    for (const SDicomPrintFormat& format : printer.formats)
      sum += format.dicomId.size() + static_cast<std::size_t>(format.printableWidth > 0);
  zorfuzz::Consume(sum);
  return 0;
}
