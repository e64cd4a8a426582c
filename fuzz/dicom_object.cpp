// The DICOM parser component's parse operation over arbitrary bytes: both element text forms,
// every element and a selection with a sequence piece, and a byte range of the input.
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "fuzz/fuzz_input.h"
#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/object_parser.h"

namespace {

std::int32_t OnElement(const wchar_t* name, const wchar_t* text, void* context) {
  *static_cast<std::size_t*>(context) += std::wcslen(name) + std::wcslen(text);
  return 0;
}

std::int32_t OnError(std::int32_t, const wchar_t* message, void* context) {
  *static_cast<std::size_t*>(context) += std::wcslen(message);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  dicomparser::MemorySource memory(data, size);
  std::size_t chars = 0;
  std::int32_t count = 0, code = 0;
  for (auto form : {dicomparser::ElementTextForm::kNested, dicomparser::ElementTextForm::kFlat}) {
    const dicomparser::CObjectParser parser(form);
    parser.ParseSource(memory, L"fuzz", nullptr, OnElement, &count, &chars, OnError, &code);
    parser.ParseSource(memory, L"fuzz",
                       L"(0010,0010)|(0008,1140)|(0040,A730)~(0040,A730)>(0040,A010);(0008,0100)",
                       OnElement, &count, &chars, OnError, &code);
  }
  if (size > 8) {
    // The object as a byte range of a larger file.
    dicomparser::WindowSource window(memory, 4, size - 8);
    const dicomparser::CObjectParser parser;
    parser.ParseSource(window, L"fuzz,4,0", nullptr, OnElement, &count, &chars, OnError, &code);
  }
  zorfuzz::Consume(chars);
  return 0;
}
