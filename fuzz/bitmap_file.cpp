// The window layer's bitmap-file reader (LoadImage with LR_LOADFROMFILE): the file header, the
// DIB header of every size, colour tables, bit fields, top-down and bottom-up rows; the DIB
// section read back.
//
// Input: the bitmap file's bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"

using namespace plat::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::wstring path = zorfuzz::WriteScratch("bitmap.bmp", data, size);
  win::HANDLE image = LoadImage(nullptr, path.c_str(), win::IMAGE_BITMAP, 0, 0,
                                     win::LR_LOADFROMFILE);
  if (!image) return 0;
  auto bitmap = static_cast<win::HBITMAP>(image);
  win::DIBSECTION dib{};
  if (GetObject(bitmap, sizeof dib, &dib) == sizeof dib && dib.dsBm.bmBits) {
    const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
    const std::size_t bytes =
        static_cast<std::size_t>(dib.dsBm.bmWidthBytes) * static_cast<std::size_t>(dib.dsBm.bmHeight);
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes; i += 61) sum += bits[i];
    (void)sum;
  }
  DeleteObject(bitmap);
  return 0;
}
