/*
 * Turns raw samples into a normalised frame and runs four edge searches on it, one for each point.
 * The thorax points come straight from a traced vertical path, while each heart point first needs
 * FindDomeRow to limit how far down its trace may go. Both tracers are dynamic programs: a forward
 * pass adds up gradients and stores the move that led to each cell, and a backward pass follows
 * those moves. One empty band ends the whole search with false.
 */
#include "viewer/imaging/ctr_landmarks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int Floor(double v) { return static_cast<int>(std::floor(v)); }

// Row-major index, widened before the multiplication so that a large frame does not overflow int.
std::size_t At(int x, int y, int columns) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x);
}

}  // namespace

// Clamping repeats the border samples, so 225 values are summed even in a corner and the divisor
// can stay fixed.
double CCtrImage::Mean(int x, int y) const {
  double sum = 0;
  for (int dy = -7; dy <= 7; ++dy) {
    const int yy = std::clamp(y + dy, 0, m_rows - 1);
    for (int dx = -7; dx <= 7; ++dx) {
      const int xx = std::clamp(x + dx, 0, m_columns - 1);
      sum += m_n[At(xx, yy, m_columns)];
    }
  }
  return sum / 225.0;
}

std::vector<int> TraceVerticalEdge(const CCtrImage& image, int top, int bottom, int c0, int c1,
                                   bool rising) {
  top = std::max(top, 0);
  bottom = std::min(bottom, image.Rows() - 1);
  const int first = std::max(c0 + 1, 0), last = std::min(c1 - 1, image.Columns() - 1);
  const int h = bottom - top + 1, w = last - first + 1;
  if (h <= 0 || w <= 0) return {};
  // Means of the band and one column either side.
  std::vector<double> means(static_cast<std::size_t>(h) * (w + 2));
  // Column j holds the mean at image column first + j - 1; the extra column on each side gives the
  // first and last band columns a central difference.
  for (int r = 0; r < h; ++r)
    for (int j = 0; j < w + 2; ++j) means[At(j, r, w + 2)] = image.Mean(first + j - 1, top + r);
  std::vector<double> sign(static_cast<std::size_t>(h) * w), magnitude(sign.size());
  for (int r = 0; r < h; ++r)
    for (int j = 0; j < w; ++j) {
      const double g = (means[At(j + 2, r, w + 2)] - means[At(j, r, w + 2)]) / 2;
      // A gradient of exactly 0 takes the sign -1.
      sign[At(j, r, w)] = g > 0 ? 1 : -1;
      magnitude[At(j, r, w)] = std::fabs(g);
    }
  const double p = rising ? 1 : -1;
  std::vector<double> score(magnitude);
  std::vector<signed char> move(sign.size(), 0);
  for (int r = 1; r < h; ++r)
    for (int j = 0; j < w; ++j) {
      double best = 0;
      int bestMove = 2;
      for (int m = -1; m <= 1; ++m) {
        const int k = j + m;
        if (k < 0 || k >= w) continue;
        // The score above counts as a gain when its gradient has the wanted polarity and as a loss
        // otherwise: with rising set, a score of 5 on a falling edge contributes -5.
        const double v = p * sign[At(k, r - 1, w)] * score[At(k, r - 1, w)];
        // The value 2 marks "nothing chosen yet", so the first neighbour inside the band is taken
        // even when its value is negative; on a tie the leftmost one stays.
        if (bestMove == 2 || v > best) best = v, bestMove = m;
      }
      score[At(j, r, w)] = magnitude[At(j, r, w)] + best;
      move[At(j, r, w)] = static_cast<signed char>(bestMove);
    }
  int end = 0;
  for (int j = 1; j < w; ++j)
    if (score[At(j, h - 1, w)] > score[At(end, h - 1, w)]) end = j;
  std::vector<int> path(static_cast<std::size_t>(h));
  // A move stored in row r leads to the column in row r - 1, so the path is filled from the bottom
  // up and row 0 needs no move.
  for (int r = h - 1; r >= 0; --r) {
    path[static_cast<std::size_t>(r)] = end;
    if (r > 0) end += move[At(end, r, w)];
  }
  return path;
}

int FindDomeRow(const CCtrImage& image, int top, int bottom, int left, int right) {
  top = std::max(top, 0);
  bottom = std::min(bottom, image.Rows() - 1);
  left = std::max(left, 0);
  right = std::min(right, image.Columns() - 1);
  const int h = bottom - top + 1, w = right - left + 1;
  if (h <= 0 || w <= 0) return -1;
  std::vector<double> gy(static_cast<std::size_t>(h) * w);
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < h; ++r) {
      const int x = left + c, y = top + r;
      gy[At(c, r, w)] = std::fabs(image.Mean(x, y + 1) - image.Mean(x, y - 1)) / 2;
    }
  std::vector<double> score(gy.size(), 0);
  std::vector<signed char> move(gy.size(), 0);
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < h; ++r) {
      // Skipping these rows also keeps r + m inside the band: r runs from 1 to h - 3, so its
      // neighbours lie between 0 and h - 2.
      if (r == 0 || r >= h - 2) continue;  // score 0, move 0
      double best = 0;
      int bestMove = 2;
      if (c > 0) {
        for (int m = -1; m <= 1; ++m) {
          const double v = score[At(c - 1, r + m, w)];
          if (bestMove == 2 || v > best) best = v, bestMove = m;
        }
      } else {
        bestMove = 0;
      }
      score[At(c, r, w)] = gy[At(c, r, w)] + best;
      move[At(c, r, w)] = static_cast<signed char>(bestMove);
    }
  int end = 0;
  for (int r = 1; r < h; ++r)
    if (score[At(w - 1, r, w)] > score[At(w - 1, end, w)]) end = r;
  // The path is followed from the last column back to the first; the smallest offset is the
  // highest point it reaches in the frame.
  int smallest = std::max(end, 0);
  for (int c = w - 1; c > 0; --c) {
    end = std::clamp(end + move[At(c, end, w)], 0, h - 1);
    smallest = std::min(smallest, end);
  }
  return smallest;
}

bool FindCtrLandmarks(const void* pixels, int columns, int rows, bool invert, int bytesPerSample,
                      double out[8]) {
  if (!pixels || !out || columns <= 0 || rows <= 0) return false;
  const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  std::vector<double> n(count);
  const bool eight = bytesPerSample == 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (eight) {
      n[i] = static_cast<const std::uint8_t*>(pixels)[i];
    } else {
      std::uint16_t v;
      // Copied bytewise because the buffer need not be aligned for 16-bit reads.
      std::memcpy(&v, static_cast<const std::uint8_t*>(pixels) + 2 * i, 2);
      n[i] = v;
    }
  }
  const auto [lo, hi] = std::minmax_element(n.begin(), n.end());
  // The values are copied out first, since the loop below overwrites the elements that lo and hi
  // point at.
  const double minimum = *lo, maximum = *hi;
  if (maximum <= 0) return false;
  // The divisor is the maximum, not the range: samples from 100 to 1000 become 0 to 0.9, or 1 down
  // to 0.1 when inverted.
  for (double& v : n) v = invert ? 1 - (v - minimum) / maximum : (v - minimum) / maximum;
  const CCtrImage image(std::move(n), columns, rows);

  const int top = Floor(0.5 * rows) - 1, bottom = Floor(0.8 * rows) - 1;
  double result[8];
  // Right thorax: rising, the largest column.
  {
    const int c0 = Floor(0.8 * columns), c1 = Floor(0.95 * columns);
    const std::vector<int> path = TraceVerticalEdge(image, top, bottom, c0, c1, true);
    if (path.empty()) return false;
    const auto it = std::max_element(path.begin(), path.end());
    result[2] = std::min(c0 + *it, c1);
    result[3] = top + static_cast<int>(it - path.begin());
  }
  // Left thorax: falling, the smallest column.
  {
    // The left edge is a fixed column while the right one scales, so a frame narrower than 160
    // columns leaves this band empty and the search fails.
    const int c0 = 29, c1 = Floor(columns / 5.0) - 1;
    const std::vector<int> path = TraceVerticalEdge(image, top, bottom, c0, c1, false);
    if (path.empty()) return false;
    const auto it = std::min_element(path.begin(), path.end());
    result[0] = c0 + *it;
    result[1] = top + static_cast<int>(it - path.begin());
  }
  // Right heart: falling, above the right dome.
  {
    const int d = FindDomeRow(image, Floor(0.66 * rows), Floor(0.95 * rows), Floor(0.6 * columns),
                              Floor(0.805 * columns));
    if (d < 0) return false;
    // The dome offset is turned into a frame row and cut by 3 percent to stop above the dome: with
    // 1000 rows and d = 100, 760 becomes 737.
    const int bottom3 = Floor((Floor(0.66 * rows) + d) * 0.97);
    const int c0 = Floor(0.5 * columns - 1), c1 = Floor(0.85 * columns) - 1;
    const std::vector<int> path = TraceVerticalEdge(image, top, bottom3, c0, c1, false);
    if (path.empty()) return false;
    const auto it = std::max_element(path.begin(), path.end());
    result[6] = c0 + *it;
    result[7] = top + static_cast<int>(it - path.begin());
  }
  // Left heart: rising, above the left dome.
  {
    const int d = FindDomeRow(image, Floor(0.55 * rows), Floor(0.95 * rows), Floor(0.15 * columns),
                              Floor(0.4 * columns));
    if (d < 0) return false;
    const int bottom2 = Floor(0.55 * rows) + d;
    const int c0 = Floor(0.2 * columns), c1 = Floor(0.5 * columns);
    const std::vector<int> path = TraceVerticalEdge(image, top, bottom2, c0, c1, true);
    if (path.empty()) return false;
    const auto it = std::min_element(path.begin(), path.end());
    result[4] = c0 + *it;
    result[5] = top + static_cast<int>(it - path.begin());
  }
  // Results are gathered locally, so a failure in a later band cannot leave out half written.
  std::copy(result, result + 8, out);
  return true;
}
