// Texts of a study's settings from the server: the permission list (with each separator the
// viewer uses) and the fast-scroll triple, parsed and written again.
//
// Input: one separator byte, then the text (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/model/fssc_params.h"
#include "viewer/model/permissions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const wchar_t separator = static_cast<wchar_t>(in.Byte());
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());
  CPermissions set;
  set.Parse(text, separator);
  set.Contains(permissions::ViewHidden_QCPS);
  set.ContainsAll(permissions::All());
  FsscParams fssc;
  if (fssc.Parse(text)) {
    FsscParams again;
    again.Parse(fssc.Format());
  }
  return 0;
}
