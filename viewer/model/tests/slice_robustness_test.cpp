// Image sections come from the server: readers of any text stay within their data.
#include <gtest/gtest.h>

#include <random>

#include "viewer/foundation/control_file.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// Gives 0 to maxLength characters from an alphabet that favours number parts, separators, percent
// escapes and the letters of ".fr". The bounds are inclusive and sizeof counts the closing zero,
// hence the - 2.
std::wstring RandomText(std::mt19937& rng, std::size_t maxLength) {
  static const wchar_t kAlphabet[] = L"0123456789.,;\\/-+eE %25%5CfrFRx ";
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) / sizeof(wchar_t) - 2);
  std::wstring out;
  for (std::size_t n = length(rng); n > 0; --n) out += kAlphabet[pick(rng)];
  return out;
}

// No result is asserted: the test passes when none of the calls crashes or throws, and tells most
// when run under a sanitizer.
TEST(SliceRobustness, AnyAttributeTextIsReadSafely) {
  const wchar_t* const keys[] = {
      L"Rows", L"Columns", L"Bits Allocated", L"Bits Stored", L"MOD LUT Bits",
      L"Pixel Representation", L"Rescale Slope", L"Rescale Intercept", L"Window Center",
      L"Window Width", L"Pixel Spacing", L"Image Orientation (Patient)", L"Image Position Patient",
      L"Slice Thickness", L"Image File", L"Comp", L"LossyInfo", L"Image Type", L"Frame Number",
      L"NUMBER_OF_FRAMES", L"Image Time", L"Spatial Filter Strength", L"Photometric Interpretation"};
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 rng(20261219);
  for (int round = 0; round < 400; ++round) {
    std::wstring text = L"[IMAGE#1#1]\n";
    for (const wchar_t* key : keys) {
      // Leaves out about a third of the keys, so absent entries are covered too.
      if (rng() % 3 == 0) continue;
      text += std::wstring(key) + L"=" + RandomText(rng, 60) + L"\n";
    }
    CBasicConfigFileLoader loader;
    loader.LoadControlStream(text, false);
    SServerZavazuInfo location;
    location.transportKind = static_cast<int>(rng() % 9);
    CSlice slice(location);
    slice.SetModalityCode(rng() % 2 ? MODALITY_US : MODALITY_CT);
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    // The result is ignored on purpose of coverage: the readers below must also cope with a slice
    // whose section was refused.
    slice.InitFromImageSection(id);
    slice.UpdateGeometry();
    slice.GetImageKey();
    std::wstring lossy;
    slice.GetLossyInfo(lossy);
    slice.GetCalibratedSpacing({0, 0, 10, 10});
    slice.GetUltrasoundRegionText(true);
    slice.GetDistanceText(0, 0, 30, 40);
    slice.PixelToPatient(1, 1);
    slice.TurnQuarter();
    slice.FlipHorizontally();
    // Asked for after a turn and a flip, with no pixels ever loaded.
    slice.GetOrientedPixelCopy();
    double low = 0, high = 0;
    slice.ComputeRequestedWindow(low, high);
    slice.StandardRescaleEntries();
  }
}

}  // namespace
