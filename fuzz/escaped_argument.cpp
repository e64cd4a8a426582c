// Escaped argument text: arbitrary text unescaped, and escaped text read back to the original.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/core/escaped_argument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::wstring text =
      zorfuzz::WideFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  std::size_t sum = 0;
  try {
    sum += UnescapeArgumentText(text).size();
  } catch (const std::wstring& message) {
    sum += message.size();
  }
  // Texts are handled as UTF-16 units: a round trip holds for the BMP without lone surrogates.
  std::wstring bmp;
  for (wchar_t c : text) {
    const auto unit = static_cast<wchar_t>(c & 0xFFFF);
    bmp.push_back(unit >= 0xD800 && unit < 0xE000 ? L'?' : unit);
  }
  const std::wstring escaped = EscapeArgumentText(bmp);
  std::wstring back;
  try {
    back = UnescapeArgumentText(escaped);
  } catch (const std::wstring&) {
    __builtin_trap();  // the escaped form always reads
  }
  if (back != bmp) __builtin_trap();
  zorfuzz::Consume(sum + escaped.size());
  return 0;
}
