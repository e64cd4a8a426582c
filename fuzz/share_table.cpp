// The share table file (shares.conf) and the share roots it holds.
//
// Input: the table's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/media/share_mount.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const plat::ShareTable table = plat::ShareTable::Parse(text);
  std::size_t chars = 0;
  for (const plat::ShareEntry& e : table.Entries()) {
    // Every entry names a host and a share that read back as a share root, and an absolute
    // folder; and it is found again.
    if (e.host.empty() || e.share.empty() || e.folder.empty() || e.folder[0] != L'/')
      __builtin_trap();
    std::wstring host, share;
    if (!plat::SplitShareRoot(L"\\\\" + e.host + L"\\" + e.share, host, share) || host != e.host ||
        share != e.share)
      __builtin_trap();
    if (!table.Find(e.host, e.share)) __builtin_trap();
    chars += e.host.size() + e.share.size() + e.folder.size() + plat::IsMountableName(e.share);
  }
  zorfuzz::Consume(chars);
  return 0;
}
