// The normalisation of an automatic window/level preset learned from sample images: alpha
// shifts the automatic window's centre and beta scales its width so that the automatic windows
// reproduce the windows the user set by hand; and the field rules of "Alfa" and "Beta".
#pragma once

#include <string>
#include <vector>

// One sample image: the window set by hand and its automatic window, as low and high.
struct SLearnSample {
  double refLow = 0, refHigh = 0;
  double autoLow = 0, autoHigh = 0;
};

// Image by image: beta = sum(w_auto * w_ref) / sum(w_auto^2) * 1.5 and alpha = the mean of
// c_ref - c_auto. False, with alpha and beta unchanged, without samples or when every
// automatic window has zero width.
bool LearnImageByImage(const std::vector<SLearnSample>& samples, double& alpha, double& beta);

// From the whole series: one automatic window (autoLow, autoHigh) of the series' pixel
// distribution against the mean of the hand-set windows (refLow, refHigh of each sample):
// alpha = mean(c_ref) - c_auto, beta = mean(w_ref) / w_auto * 1.5. False, with alpha and beta
// unchanged, without samples or for a zero-width automatic window.
bool LearnCollective(const std::vector<SLearnSample>& samples, double autoLow, double autoHigh,
                     double& alpha, double& beta);

// The region of interest of the series' first image in pixels for the collective learning:
// (left * width, top * height, right * width, bottom * height) truncated; false (the whole
// images) unless left < right, top < bottom, left >= 0, right > 0, top >= 0 and bottom > 0.
struct SPixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
bool CollectiveRoi(double left, double right, double top, double bottom, int width, int height,
                   SPixelRect& rect);

// "Alfa" read as a decimal number (0 when it is none); "Beta" the same with exactly 1
// replaced by 1.00001 and 0 by 1.
double AlphaFromField(const std::wstring& text);
double BetaFromField(const std::wstring& text);
