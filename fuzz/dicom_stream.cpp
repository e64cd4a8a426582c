// The DICOM stream reader over arbitrary bytes: from memory, and in small chunks as it reads
// files, so both paths see the same input.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"

namespace {

// Reads every value and offset handed over, so that the sanitizers see any read outside the
// input.
class TouchingHandler final : public dicomparser::Handler {
 public:
  bool OnEvent(const dicomparser::Event& e) override {
    if (e.valueRead)
      for (std::uint32_t i = 0; i < e.length; ++i) sum_ += e.value[i];
    for (std::uint32_t v : e.offsets) sum_ += v;
    for (const auto& step : e.path) sum_ += step.item;
    return true;
  }
  std::size_t sum_ = 0;
};

// A source that is not in memory as far as the reader can tell, so it takes the chunked path.
class ChunkedSource final : public dicomparser::ByteSource {
 public:
  explicit ChunkedSource(dicomparser::MemorySource& inner) : inner_(inner) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  std::size_t ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t n) override {
    return inner_.ReadAt(pos, out, n);
  }

 private:
  dicomparser::MemorySource& inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  dicomparser::MemorySource memory(data, size);
  {
    TouchingHandler handler;
    dicomparser::ParseOptions options;
    options.maxDepth = 16;
    dicomparser::ParseInfo info;
    dicomparser::ParseDicom(memory, handler, options, &info);
    zorfuzz::Consume(handler.sum_ + info.message.size());
  }
  {
    TouchingHandler handler;
    ChunkedSource chunked(memory);
    dicomparser::ParseOptions options;
    options.chunkSize = 64;
    dicomparser::ParseInfo info;
    dicomparser::ParseDicom(chunked, handler, options, &info);
    zorfuzz::Consume(handler.sum_ + info.message.size());
  }
  return 0;
}
