// The DICOM character-set transcoders: element bytes decoded under an arbitrary Specific
// Character Set, encoded back, and split into values; and the Windows code page transcoder.
//
// Input: the Specific Character Set (a line), the delimiters (a line), then the value bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/core/dicom_transcoder.h"

namespace {
constexpr std::uint32_t kCodePages[] = {1252, 1250, 1251, 1253, 932, 936, 949, 950, 65001};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const std::string charset(in.Line());
  const std::string delimiters(in.Line());
  const std::string bytes = in.RestString();
  std::size_t sum = 0;
  try {
    CDicomCharset context(charset);
    std::u16string text;
    try {
      text = context.Decode(bytes);
    } catch (...) {
    }
    try {
      context.ResetDesignations();
      std::string back = context.Encode(text);
      context.ReturnToInitial(back);
      sum += back.size();
    } catch (...) {
    }
    std::string g0, g1;
    context.GetInitialEscapes(g0, g1);
    CDicomValueSplitter splitter;
    splitter.Init(context.GetMode(), bytes, delimiters, g0, g1);
    const int count = splitter.GetCount();
    for (int i = 0; i <= count && i < 4096; ++i) {
      int offset = 0, length = 0;
      if (splitter.GetValue(i, offset, length)) {
        if (offset < 0 || length < 0 ||
            static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > bytes.size())
          __builtin_trap();  // a value outside the bytes
        sum += static_cast<std::size_t>(length);
      }
    }
    sum += text.size();
  } catch (...) {
  }
  try {
    Windows_CP_Transcoder windows(kCodePages[charset.size() % std::size(kCodePages)]);
    const std::u16string text = windows.decode(bytes);
    sum += windows.encode(text).size() + text.size();
  } catch (...) {
  }
  zorfuzz::Consume(sum);
  return 0;
}
