// Coded entries from JSON: the input split at its first NUL into the code text and the
// modifiers text (UTF-8), flattened.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/model/coded_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  std::wstring code, modifiers;
  if (!plat::TryUtf8ToWide(input.substr(0, nul), code)) return 0;
  if (nul != std::string::npos && !plat::TryUtf8ToWide(input.substr(nul + 1), modifiers)) return 0;
  std::wstring result;
  const bool ok = FlattenCodedEntries(code, modifiers, result);
  zorfuzz::Consume(result.size() + ok);
  return 0;
}
