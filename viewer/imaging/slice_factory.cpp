// The 65 slice-function classes and the factory that picks one for a pixel description.
#include <array>
#include <cstdint>
#include <utility>

#include "viewer/imaging/slice_funct.h"

namespace {

using Creator = SliceFunc* (*)(CSliceModel*, const SSlicePixelInfo*, CZoom*, cfc::sharable*);

// Pixel kinds in table order: signed 8, unsigned 8, signed 16, unsigned 16.
template <int kKind>
using KindType = std::conditional_t<
    kKind == 0, std::int8_t,
    std::conditional_t<kKind == 1, std::uint8_t,
                       std::conditional_t<kKind == 2, std::int16_t, std::uint16_t>>>;

// Index = ((pixel kind * 4 + stored kind) * 2 + clean) * 2 + stored clean.
template <std::size_t kIndex>
SliceFunc* Create(CSliceModel* source, const SSlicePixelInfo* info, CZoom* zoom,
                  cfc::sharable* keeper) {
  // These four lines undo the packing from the lowest digit up. Index 38 gives stored clean 0,
  // clean 1 (19 % 2), stored kind 1 (9 % 4) and pixel kind 2: signed 16 working pixels with
  // cleaning, unsigned 8 stored pixels without.
  constexpr int kStoredClean = kIndex % 2;
  constexpr int kClean = (kIndex / 2) % 2;
  constexpr int kStored = (kIndex / 4) % 4;
  constexpr int kPixel = static_cast<int>(kIndex / 16);
  using TPixel = KindType<kPixel>;
  using TStored = KindType<kStored>;
  return new tSliceFunct<TPixel, TStored, std::uint16_t, std::is_signed_v<TPixel>,
                         std::is_signed_v<TStored>, kClean != 0, kStoredClean != 0>(source, info,
                                                                                    zoom, keeper);
}

template <std::size_t... kIndex>
constexpr std::array<Creator, sizeof...(kIndex)> MakeCreators(std::index_sequence<kIndex...>) {
  return {&Create<kIndex>...};
}

// Entry i must be Create<i>, so a change to the packing has to be made in Create, in
// CreateSliceFunc and in the size 64 together.
constexpr std::array<Creator, 64> kCreators = MakeCreators(std::make_index_sequence<64>());

}  // namespace

SliceFunc* CreateSliceFunc(CSliceModel* source, const SSlicePixelInfo* info, CZoom* zoom,
                           cfc::sharable* keeper) {
  if (info == nullptr) return nullptr;
  // Colour is settled before the bit limits, so they cannot reject a colour description. The
  // keeper passed in gets no reference on this path.
  if (info->isColor != 0) {
    return new tSliceFunct<std::uint32_t, std::uint32_t, std::uint32_t, false, false, false, false>(
        source, info, zoom, nullptr);
  }
  if (info->bits > 16 || info->storedBits > 16) return nullptr;
  int pixel;
  bool clean;
  if (info->bits > 8) {
    pixel = info->isUnsigned != 0 ? 3 : 2;
    // Cleaning is chosen when the mask lacks one of the low 16 bits: 0x0FFF selects it, 0xFFFF
    // does not. Higher mask bits are ignored.
    clean = (info->mask & 0xFFFF) != 0xFFFF;
  } else {
    pixel = info->isUnsigned != 0 ? 1 : 0;
    clean = (info->mask & 0xFF) != 0xFF;
  }
  int stored;
  bool storedClean;
  if (info->storedBits > 8) {
    stored = info->storedUnsigned != 0 ? 3 : 2;
    storedClean = (info->storedMask & 0xFFFF) != 0xFFFF;
  } else {
    stored = info->storedUnsigned != 0 ? 1 : 0;
    storedClean = (info->storedMask & 0xFF) != 0xFF;
  }
  const std::size_t index =
      ((static_cast<std::size_t>(pixel) * 4 + stored) * 2 + (clean ? 1 : 0)) * 2 +
      (storedClean ? 1 : 0);
  return kCreators[index](source, info, zoom, keeper);
}

std::int32_t WeightColorPixel(const STapRecord& tap, const std::uint8_t* pixels) {
  if (tap.sum == 0) return 0;
  std::int32_t result = 0;
  for (int c = 2; c >= 0; --c) {
    std::int32_t v = (pixels[c] * tap.w0 + pixels[3 + c] * tap.w1 + pixels[6 + c] * tap.w2 +
                      pixels[9 + c] * tap.w3) /
                     tap.sum;
    // The clamp must come before the shift: a negative value would set bits in the channels above
    // it, and one over 255 would spill into the next byte.
    v = v < 0 ? 0 : (v > 255 ? 255 : v);
    result |= v << (8 * c);
  }
  return result;
}
