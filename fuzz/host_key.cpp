// Host keys in their text form and the name-value lists of request headers.
//
// Input: the delimiters (a line), then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tessal/server/host_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const std::wstring delimiters = zorfuzz::WideFromBytes(in.Line());
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());

  SHost host;
  const std::size_t used = host.Parse(text.c_str());
  if (used > text.size()) __builtin_trap();  // read past the terminator
  std::wstring framed;
  host.Frame(framed);
  SHost again;
  again.Parse(framed.c_str());
  const bool ordered = (host < again) + (again < host);

  HeaderMap map;
  tsl_parse_name_value_list(text.c_str(), delimiters.c_str(), map);
  tsl_parse_name_value_list(text.c_str(), L"\r\n", map);
  std::size_t chars = 0;
  for (const auto& [name, value] : map) chars += name.size() + value.size();
  zorfuzz::Consume(used + framed.size() + ordered + chars);
  return 0;
}
