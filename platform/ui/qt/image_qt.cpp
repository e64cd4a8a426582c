// Decoding pictures (PNG resources, PNG icon images) through Qt's image readers.
#include <QImage>

#include <cstdint>
#include <vector>

#include "platform/ui/internal.h"

namespace plat::ui::detail {

// Turns an encoded picture into premultiplied ARGB pixels, top row first with no gaps between
// rows; on failure it returns false and leaves the outputs untouched.
bool DecodePicture(const std::uint8_t* data, std::size_t size, int* width, int* height,
                   std::vector<std::uint32_t>* argb) {
  // The cap of 2^30 bytes keeps the cast of size to int below from overflowing.
  if (!data || size == 0 || size > (1u << 30)) return false;
  EnsureGui();
  QImage image;
  if (!image.loadFromData(data, static_cast<int>(size))) return false;
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  *width = image.width();
  *height = image.height();
  argb->resize(static_cast<std::size_t>(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::copy(row, row + image.width(), argb->begin() + static_cast<std::ptrdiff_t>(y) * image.width());
  }
  return true;
}

}  // namespace plat::ui::detail
