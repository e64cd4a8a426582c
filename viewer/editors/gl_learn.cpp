/*
 * Derives alpha and beta from pairs of hand-set and automatic windows, either per image or for the
 * whole series, and supplies the pixel region and the field rules that go with them. The functions
 * keep no state, and the learning functions write their results only after the checks have passed.
 */
#include "viewer/editors/gl_learn.h"

#include "viewer/editors/filter_editors.h"

bool LearnImageByImage(const std::vector<SLearnSample>& samples, double& alpha, double& beta) {
  if (samples.empty()) return false;
  double cRef = 0, cAuto = 0, ww = 0, wr = 0;
  for (const SLearnSample& s : samples) {
    const double wRef = s.refHigh - s.refLow, wAuto = s.autoHigh - s.autoLow;
    cRef += (s.refLow + s.refHigh) / 2;
    cAuto += (s.autoLow + s.autoHigh) / 2;
    ww += wAuto * wAuto;
    wr += wAuto * wRef;
  }
  // Every automatic window of zero width: no finite beta, nothing is learned.
  if (ww == 0) return false;
  // One sample with the automatic window 0 to 100 and the hand-set window 0 to 200 gives ww =
  // 10000 and wr = 20000, so beta = 2 * 1.5 = 3 and alpha = 100 - 50 = 50.
  beta = wr / ww * 1.5;
  alpha = (cRef - cAuto) / static_cast<double>(samples.size());
  return true;
}

bool LearnCollective(const std::vector<SLearnSample>& samples, double autoLow, double autoHigh,
                     double& alpha, double& beta) {
  const double wAuto = autoHigh - autoLow;
  if (samples.empty() || wAuto == 0) return false;
  const double cAuto = (autoLow + autoHigh) / 2;
  double wRef = 0, cRef = 0;
  for (const SLearnSample& s : samples) {
    wRef += s.refHigh - s.refLow;
    cRef += (s.refLow + s.refHigh) / 2;
  }
  const double n = static_cast<double>(samples.size());
  alpha = cRef / n - cAuto;
  beta = (wRef / n) / wAuto * 1.5;
  return true;
}

bool CollectiveRoi(double left, double right, double top, double bottom, int width, int height,
                   SPixelRect& rect) {
  // Written as a negated conjunction so that a NaN edge is also refused. Edges 0.25 and 0.75 of a
  // width of 512 give 128 and 384.
  if (!(left < right && top < bottom && left >= 0 && right > 0 && top >= 0 && bottom > 0))
    return false;
  rect.left = static_cast<int>(left * width);
  rect.top = static_cast<int>(top * height);
  rect.right = static_cast<int>(right * width);
  rect.bottom = static_cast<int>(bottom * height);
  return true;
}

double AlphaFromField(const std::wstring& text) { return ReadDecimal(text); }

double BetaFromField(const std::wstring& text) {
  const double beta = ReadDecimal(text);
  if (beta == 1.0) return 1.00001;
  if (beta == 0.0) return 1.0;
  return beta;
}
