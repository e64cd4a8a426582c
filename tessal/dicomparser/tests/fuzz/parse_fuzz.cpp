// libFuzzer entry: the reader and the parse operation over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/object_parser.h"
#include "tessal/dicomparser/stream_parser.h"

namespace {

// Summing into a member gives the reads a use.
class TouchingHandler final : public dicomparser::Handler {
 public:
  // Reads every value handed over, so that the sanitizers see any read outside the input.
  bool OnEvent(const dicomparser::Event& e) override {
    // The value pointer is followed only when valueRead is set, and then for exactly length bytes.
    if (e.valueRead) {
      for (std::uint32_t i = 0; i < e.length; ++i) sum_ += e.value[i];
    }
    for (std::uint32_t v : e.offsets) sum_ += v;
    return true;
  }

 private:
  unsigned sum_ = 0;
};

// wcslen walks to the terminator, so a text without one shows up as a read past its buffer.
// Returning 0 lets the parse go on.
std::int32_t OnElement(const wchar_t*, const wchar_t* text, void* context) {
  *static_cast<std::size_t*>(context) += std::wcslen(text);
  return 0;
}

std::int32_t OnError(std::int32_t, const wchar_t* message, void* context) {
  *static_cast<std::size_t*>(context) += std::wcslen(message);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dicomparser::MemorySource memory(data, size);
  {
    TouchingHandler handler;
    dicomparser::ParseOptions options;
    // A low limit lets short inputs reach the depth check.
    options.maxDepth = 16;
    dicomparser::ParseInfo info;
    dicomparser::ParseDicom(memory, handler, options, &info);
  }
  {
    // Small chunks exercise the buffered path.
    TouchingHandler handler;
    dicomparser::ParseOptions options;
    // This pass also covers a null ParseInfo and the default depth limit.
    options.chunkSize = 64;
    dicomparser::ParseDicom(memory, handler, options, nullptr);
  }
  std::size_t chars = 0;
  std::int32_t count = 0, code = 0;
  // Both text forms run over the same bytes, since they build their output differently.
  for (auto form : {dicomparser::ElementTextForm::kNested, dicomparser::ElementTextForm::kFlat}) {
    dicomparser::CObjectParser parser(form);
    parser.ParseSource(memory, L"fuzz", nullptr, OnElement, &count, &chars, OnError, &code);
  }
  dicomparser::CObjectParser parser;
  // The part after the tilde narrows the items of (0040,A730) to (0040,A010), which takes the
  // parser through its request filtering.
  parser.ParseSource(memory, L"fuzz", L"(0010,0010)|(0040,A730)~(0040,A730)>(0040,A010)", OnElement,
                     &count, &chars, OnError, &code);
  return 0;
}
