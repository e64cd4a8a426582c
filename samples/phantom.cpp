// Pixel synthesis of the sample objects. Every value is a pure function of its position, so the
// files can be regenerated and checked without storing reference images.
#include <algorithm>
#include <cmath>

#include "samples/samples.h"

namespace samples {
namespace {

// Small deterministic noise in [-1, 1].
double Noise(uint32_t x, uint32_t y, uint32_t z) {
  // Unsigned products wrap modulo 2^32, which the mixing relies on. The low 16 bits are then
  // scaled: 0 gives -1, and 65535 gives 65535 / 32767.5 - 1 = 1.
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ z * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<double>(h & 0xffff) / 32767.5 - 1.0;
}

// Scales both offsets by the radii and compares with the unit circle; the edge counts as inside.
// The radii must not be zero.
bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx;
  const double dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Paints each pixel by overwriting hu, so the later tests win: body, lungs, nodule, the ring with
// its core, then the disc at (20, 45). Noise is added last and only inside the body.
std::vector<int16_t> CtSlice(int k) {
  std::vector<int16_t> out(static_cast<size_t>(kCtSize) * kCtSize);
  const double z = k * kCtSpacing;  // mm from the first slice
  const double zc = (kCtSlices - 1) * kCtSpacing / 2;
  // The first and last eight slices have no lungs, leaving them in slices 8 to 111.
  const bool lungs = k >= 8 && k < kCtSlices - 8;
  // Squared radius of the cut through a 15 mm sphere centred at zc = 74.375 mm. It is positive
  // only for slices 48 to 71; slice 48 lies at 60 mm, giving 225 - 14.375 * 14.375, about 18.4.
  const double noduleR2 = 15.0 * 15.0 - (z - zc) * (z - zc);
  for (int row = 0; row < kCtSize; ++row) {
    // Millimetres from the image centre to the pixel centre. Column 0 lies at -255.5 * 0.625 =
    // -159.6875, the same origin that WriteCtSlice puts into the position tag.
    const double y = (row - (kCtSize - 1) / 2.0) * kCtPixelSpacing;
    for (int col = 0; col < kCtSize; ++col) {
      const double x = (col - (kCtSize - 1) / 2.0) * kCtPixelSpacing;
      double hu = -1000;
      if (InEllipse(x, y, 0, 0, 150, 110)) {
        hu = 40;
        if (lungs && (InEllipse(x, y, -65, -10, 45, 60) || InEllipse(x, y, 65, -10, 45, 60)))
          hu = -850;
        if (noduleR2 > 0 && (x + 60) * (x + 60) + (y + 20) * (y + 20) <= noduleR2) hu = 30;
        const double rs = std::hypot(x, y - 75);
        if (rs <= 14) hu = rs >= 11 ? 1200 : 300;
        if (std::hypot(x - 20, y - 45) <= 12) hu = 180;
        hu += 8 * Noise(col, row, k);
      }
      // The offset 1024 undoes the rescale intercept of -1024 in WriteCtSlice. Air is stored as 24
      // and the densest shell stays below 2240, so no clamp is needed for int16_t.
      out[static_cast<size_t>(row) * kCtSize + col] = static_cast<int16_t>(std::lround(hu) + 1024);
    }
  }
  return out;
}

// Draws nested ellipses that shrink towards both ends of the stack, again with later shapes
// overwriting earlier ones.
std::vector<uint16_t> MrSlice(int k) {
  std::vector<uint16_t> out(static_cast<size_t>(kMrSize) * kMrSize);
  // The + 2 keeps t inside (-1, 1), so the ellipse radii never reach zero. For k = 0, t = -11.5 /
  // 14, about -0.82, and scale is about 0.57.
  const double t = (k - (kMrSlices - 1) / 2.0) / (kMrSlices / 2.0 + 2);
  const double scale = std::sqrt(std::max(0.0, 1 - t * t));
  const double px = 0.9375;
  for (int row = 0; row < kMrSize; ++row) {
    const double y = (row - (kMrSize - 1) / 2.0) * px;
    for (int col = 0; col < kMrSize; ++col) {
      const double x = (col - (kMrSize - 1) / 2.0) * px;
      double v = 0;
      if (InEllipse(x, y, 0, 0, 90 * scale, 110 * scale)) {
        v = 300;  // skull
        if (InEllipse(x, y, 0, 0, 84 * scale, 104 * scale))
          v = 900 + 150 * std::cos(x / 9) * std::cos(y / 11);  // grey and white matter
        if (InEllipse(x, y, -12, -5, 7 * scale, 28 * scale) ||
            InEllipse(x, y, 12, -5, 7 * scale, 28 * scale))
          v = 2600;  // ventricles
        // The offset 1000 gives these slices a noise pattern apart from that of the CT slices.
        v += 40 * Noise(col, row, k + 1000);
      }
      // Keeps values within the 12 stored bits that WriteMrSlice declares. The bounds are long
      // because std::clamp needs the type that lround returns.
      out[static_cast<size_t>(row) * kMrSize + col] =
          static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 4095L));
    }
  }
  return out;
}

// Works in pixels, not millimetres; higher values are denser structures.
std::vector<uint16_t> CrImage() {
  std::vector<uint16_t> out(static_cast<size_t>(kCrColumns) * kCrRows);
  const double cx = kCrColumns / 2.0;
  for (int row = 0; row < kCrRows; ++row) {
    for (int col = 0; col < kCrColumns; ++col) {
      double v = 150;  // direct exposure
      if (InEllipse(col, row, cx, 1350, 900, 1250)) {
        v = 2300;
        const bool left = InEllipse(col, row, cx - 380, 1150, 300, 750);
        const bool right = InEllipse(col, row, cx + 380, 1150, 300, 750);
        if (left || right) {
          v = 900;
          // ribs: bright arcs across the lung fields
          const double arc = row + 0.0004 * (col - cx) * (col - cx);
          // A band 34 rows thick repeats every 160 units of arc. At 380 columns from the centre
          // the arc term is about 58, so the band lies 58 rows higher there than at the midline.
          if (std::fmod(arc, 160.0) < 34) v = 1900;
        }
        if (std::fabs(col - cx) < 70) v = 3000;                                      // spine
        if (InEllipse(col, row, cx + 120, 1500, 330, 280)) v = std::max(v, 2500.0);  // heart shadow
      }
      v += 25 * Noise(col, row, 7);
      out[static_cast<size_t>(row) * kCrColumns + col] =
          static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 4095L));
    }
  }
  return out;
}

// The buffer starts at zero, so pixels outside the sector stay black in all three channels.
std::vector<uint8_t> UsImage() {
  std::vector<uint8_t> out(static_cast<size_t>(kUsColumns) * kUsRows * 3, 0);
  const double ax = kUsColumns / 2.0, ay = 30;
  for (int row = 0; row < kUsRows; ++row) {
    for (int col = 0; col < kUsColumns; ++col) {
      const double dx = col - ax, dy = row - ay;
      const double r = std::hypot(dx, dy);
      // dx is passed first, so the angle is measured from straight down and is negative to the
      // left.
      const double a = std::atan2(dx, dy);
      if (r < 40 || r > 440 || std::fabs(a) > 35 * kPi / 180) continue;
      // Dividing the indexes makes speckle blocks 2 columns wide and 3 rows high.
      double g = 90 + 60 * Noise(col / 2, row / 3, 11) + 30 * std::sin(r / 25);
      if (std::hypot(col - 280, row - 260) < 45) g = 10 + 8 * Noise(col, row, 12);  // cyst
      uint8_t* p = &out[(static_cast<size_t>(row) * kUsColumns + col) * 3];
      const uint8_t grey = static_cast<uint8_t>(std::clamp(std::lround(g), 0L, 255L));
      p[0] = p[1] = p[2] = grey;
      const double flow = std::hypot(col - 380, row - 200);
      if (flow < 30) {  // colour flow: red towards, blue away from the probe
        if (col < 380)
          p[0] = 200, p[1] = 20, p[2] = 20;
        else
          p[0] = 20, p[1] = 40, p[2] = 210;
      }
    }
  }
  return out;
}

// Draws a dark trunk and two branches on a background that dims away from the centre, but only
// above the contrast front.
std::vector<uint8_t> XaFrame(int frame) {
  std::vector<uint8_t> out(static_cast<size_t>(kXaSize) * kXaSize);
  // The contrast front moves down the vessel tree frame by frame.
  const double front = 40 + frame * (kXaSize - 40) / static_cast<double>(kXaFrames - 1);
  for (int row = 0; row < kXaSize; ++row) {
    for (int col = 0; col < kXaSize; ++col) {
      double v = 190 - 0.08 * std::hypot(col - 256, row - 256);
      const double trunk = std::fabs(col - (256 + 40 * std::sin(row / 70.0)));
      // Adding 1e9 rules a branch out above its starting row. Distances are measured along the
      // row, so slanted branches come out thinner than the limit suggests.
      const double branch1 = std::fabs(col - (256 + 0.6 * (row - 200))) + (row < 200 ? 1e9 : 0);
      const double branch2 = std::fabs(col - (256 - 0.8 * (row - 300))) + (row < 300 ? 1e9 : 0);
      if (row < front && (trunk < 7 || branch1 < 4 || branch2 < 4)) v = 60;
      // The frame number seeds the noise, so the grain changes from frame to frame.
      v += 6 * Noise(col, row, 50 + frame);
      out[static_cast<size_t>(row) * kXaSize + col] =
          static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

}  // namespace samples
