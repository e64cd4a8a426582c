// Load tokens in their text forms: the client and server factories over arbitrary text, and
// every token that reads written back and read again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tessal/server/total_load_token.h"

namespace {

void RoundTrip(tsl::ISerializableToken& token, bool client) {
  std::wstring text;
  token.Frame(text);
  const std::unique_ptr<tsl::ISerializableToken> again =
      client ? tsl::ITOK::ClientCreateFromParseEx(text.c_str())
             : tsl::ITOK::ServerCreateFromParseEx(text.c_str());
  std::wstring second;
  if (again) again->Frame(second);
  void* part = nullptr;
  token.SimpleGetInterface(tsl::IID_IObjectUids, &part);
  zorfuzz::Consume(text.size() + second.size() + (part != nullptr) + token.IsValid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::wstring text =
      zorfuzz::WideFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto token = tsl::ITOK::ClientCreateFromParseEx(text.c_str())) RoundTrip(*token, true);
  if (auto token = tsl::ITOK::ServerCreateFromParseEx(text.c_str())) RoundTrip(*token, false);
  // The parts on their own.
  tsl::SYqLoadToken yq;
  tsl::SRkLoadToken rk;
  tsl::SHxLoadToken hx;
  tsl::SMediaStorageLocation location;
  std::size_t used = yq.Parse(text.c_str()) + rk.Parse(text.c_str()) + hx.Parse(text.c_str()) +
                     location.Parse(text.c_str());
  if (used > text.size() * 4) __builtin_trap();  // a count past the terminator
  std::wstring out;
  yq.Frame(out);
  rk.Frame(out);
  hx.Frame(out);
  zorfuzz::Consume(used + out.size());
  return 0;
}
