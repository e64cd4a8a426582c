/*
 * Fits three parallel lines around a point of a vertebra image. FitLines cuts out a window,
 * smooths it along the rows, picks the angle whose line through the point crosses the least
 * signal, and projects the window across that angle into a profile. The highest profile entry on
 * each side of the point places the outer two lines.
 */
#include "viewer/model/vertebra_math.h"

#include <algorithm>
#include <cmath>

namespace vertebra {

// Sums three neighbours along the row without dividing, so the result is on three times the input
// scale; the edge columns are tripled to match. right and bottom are exclusive, and an empty
// window gives an empty vector.
std::vector<std::int16_t> SmoothRows3(const std::int16_t* pixels, int width, int left, int top,
                                      int right, int bottom) {
  const int w = right - left, h = bottom - top;
  std::vector<std::int16_t> out(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)));
  for (int i = 0; i < h; ++i) {
    const std::int16_t* row = pixels + std::size_t(top + i) * std::size_t(width) + left;
    std::int16_t* o = out.data() + std::size_t(i) * std::size_t(w);
    for (int j = 0; j < w; ++j) {
      if (j == 0 || j == w - 1) o[j] = std::int16_t(3 * row[j]);
      else o[j] = std::int16_t(row[j - 1] + row[j] + row[j + 1]);
    }
  }
  return out;
}

// Adds up the absolute values weighted by distance from the line through (px, py) at theta: a
// pixel on the line counts fully, one 3 away counts a quarter.
double LineWeightedSum(const std::vector<std::int16_t>& crop, int w, int h, double theta,
                       double px, double py) {
  const double c = std::cos(theta), s = std::sin(theta);
  double sum = 0;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const double delta = (j - px) * s - (i - py) * c;
      sum += std::abs(int(crop[std::size_t(i) * std::size_t(w) + std::size_t(j)])) / (std::fabs(delta) + 1);
    }
  return sum;
}

// Adds each pixel to the entry for its signed distance across theta, with the window's middle at
// centre. The caller supplies a zeroed profile; pixels falling outside it are dropped.
void ProjectProfile(const std::vector<std::int16_t>& crop, int w, int h, double theta,
                    std::vector<int>& profile, int centre) {
  const double c = std::cos(theta), s = std::sin(theta);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const int k = RoundHalfAway(centre + (i - h / 2) * c - (j - w / 2) * s);
      if (k >= 0 && std::size_t(k) < profile.size())
        profile[std::size_t(k)] += crop[std::size_t(i) * std::size_t(w) + std::size_t(j)];
    }
}

// On a tie the lowest index wins, and an empty range answers start.
int FindProfilePeak(const std::vector<int>& profile, int start, int end) {
  int best = start;
  for (int k = start; k < end && k < int(profile.size()); ++k)
    if (profile[std::size_t(k)] > profile[std::size_t(best)]) best = k;
  return best;
}

}  // namespace vertebra

bool CVertebraMath::FitLines(const SVertebraImage* image, double d, int a, int b, S2dLine lines[3]) const {
  using namespace vertebra;
  if (d == 0 || !image || !image->pixels) return false;
  const double s = image->spacing;
  if (s == 0) return false;
  // d serves only as a gate: it must round to at least one pixel.
  if (RoundHalfAway(d / s) <= 0) return false;
  const int W = image->width, H = image->height;
  // Half the window size in pixels: spacing 0.5 gives 40 and 30, so at most 80 x 60 after clipping
  // to the image.
  const int gx = int(20 / s), gy = int(15 / s);
  const int left = std::max(a - gx, 0), right = std::min(a + gx, W);
  const int top = std::max(b - gy, 0), bottom = std::min(b + gy, H);
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return false;
  const double px = a - left, py = b - top;
  const std::vector<std::int16_t> crop = SmoothRows3(image->pixels, W, left, top, right, bottom);
  // A tenth more than the diagonal, so a turned window fits: 80 x 60 has diagonal 100 and gets 110
  // entries.
  const int N = RoundHalfAway(1.1 * std::sqrt(double(w) * w + double(h) * h));
  const double degree = M_PI / 180;
  double theta = -30 * degree, best = theta;
  double bestSum = LineWeightedSum(crop, w, h, theta, px, py);
  // Tries -30 to +29 degrees in steps of one; the strict comparison keeps the first of equal
  // minima.
  for (int k = 1; k < 60; ++k) {
    theta += degree;
    const double sum = LineWeightedSum(crop, w, h, theta, px, py);
    if (sum < bestSum) bestSum = sum, best = theta;
  }
  std::vector<int> profile(std::size_t(std::max(N, 0)), 0);
  ProjectProfile(crop, w, h, best, profile, N / 2);
  const double c = std::cos(best), sn = std::sin(best);
  // Where (a, b) itself falls in the profile. It must use the same formula and integer halves as
  // ProjectProfile, or the outer lines would shift.
  const int L = std::clamp(RoundHalfAway(N / 2 + (py - h / 2) * c - (px - w / 2) * sn), 0, N);
  const int P1 = FindProfilePeak(profile, 0, L), P2 = FindProfilePeak(profile, L, N);
  // Dividing by the cosine turns a distance across the lines into a vertical shift at column a: 20
  // entries at 30 degrees are about 23.1 pixels. The angle stays within 30 degrees, so c is never
  // 0.
  lines[0] = S2dLine({double(a), b + (P1 - L) / c}, best);
  lines[1] = S2dLine({double(a), double(b)}, best);
  lines[2] = S2dLine({double(a), b + (P2 - L) / c}, best);
  return true;
}
