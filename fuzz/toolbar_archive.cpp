// A toolbar button's stored data (the bytes of Serialize): read into an edit-box button, which
// writes it again; what it writes reads back to the same button.
//
// Input: the stored bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/ui/framework/bars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  plat::ui::ToolBarArchive in(std::vector<std::uint8_t>(data, data + size));
  plat::ui::ToolBarEditBoxButton read;
  read.Serialize(in);
  plat::ui::ToolBarArchive out;
  read.Serialize(out);
  plat::ui::ToolBarArchive again(out.Bytes());
  plat::ui::ToolBarEditBoxButton copy;
  copy.Serialize(again);
  if (copy.m_nID != read.m_nID || copy.m_nStyle != read.m_nStyle ||
      copy.m_strText != read.m_strText || copy.m_iImage != read.m_iImage ||
      copy.GetWidth() != read.GetWidth() || copy.GetEditStyle() != read.GetEditStyle())
    __builtin_trap();
  zorfuzz::Consume(out.Bytes().size());
  return 0;
}
