// The header blocks of the streaming protocol's channels: CChannelHeaders::ParseBlock (the
// socket channel's request and response blocks, the HTTP client channel's raw response
// headers with "Set-Cookie" lines), then the text forms and lookups of what it kept.
//
// Input: the block's bytes (UTF-8, as the channels widen them).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tessal/base/text_helpers.h"
#include "tessal/channels/network_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring block = zor_from_utf8(bytes.c_str());
  std::size_t chars = 0;
  for (bool cookies : {false, true}) {
    tsl::CChannelHeaders headers;
    headers.ParseBlock(block, cookies);
    for (HeaderMap* map : {&headers.Headers(), &headers.Cookies()}) {
      for (const auto& [name, value] : *map) {
        DWORD length = 0;
        if (tsl::CChannelHeaders::Get(*map, name.c_str(), nullptr, &length) == S_OK) {
          std::wstring out(length, L'\0');
          tsl::CChannelHeaders::Get(*map, name.c_str(), out.data(), &length);
          chars += length;
        }
      }
      tsl::IString* text = nullptr;
      wchar_t separator = 0;
      if (tsl::CChannelHeaders::Text(*map, L": ", nullptr, &text, &separator) == S_OK && text) {
        chars += text->GetLength();
        text->Release();
      }
    }
  }
  zorfuzz::Consume(chars);
  return 0;
}
