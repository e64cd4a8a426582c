// Three parallel image lines between two vertebrae of a reformatted spine image: one through
// the clicked point, tilted like the dark gap there, and two through the brightest bands of
// the profile across that direction on either side of it.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/model/geometry.h"

// The image as the fit reads it.
struct SVertebraImage {
  const std::int16_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  double spacing = 0;  // mm per pixel
};

class CVertebraMath {
 public:
  virtual ~CVertebraMath() = default;
  // d: the distance between the volume's source slices (mm); (a, b) the clicked pixel. False,
  // the lines untouched, without an image, for d or a spacing of 0, or when d is below half a
  // pixel.
  bool FitLines(const SVertebraImage* image, double d, int a, int b, S2dLine lines[3]) const;
};

namespace vertebra {
std::vector<std::int16_t> SmoothRows3(const std::int16_t* pixels, int width, int left, int top,
                                      int right, int bottom);
double LineWeightedSum(const std::vector<std::int16_t>& crop, int w, int h, double theta,
                       double px, double py);
void ProjectProfile(const std::vector<std::int16_t>& crop, int w, int h, double theta,
                    std::vector<int>& profile, int centre);
int FindProfilePeak(const std::vector<int>& profile, int start, int end);
}  // namespace vertebra
