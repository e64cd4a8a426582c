// The four points of a cardiothoracic-ratio measurement found on a chest radiograph: the
// outermost left and right points of the thorax and of the heart shadow, each as the best
// vertical edge path through the local means inside a fixed band of the frame.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// pixels: unsigned samples (bytesPerSample 1: 8-bit, else 16-bit), rows x columns, row after
// row. out: left thorax x, y, right thorax x, y, left heart x, y, right heart x, y (columns and
// buffer rows). False, out unchanged, when a band is empty or the largest sample is 0.
bool FindCtrLandmarks(const void* pixels, int columns, int rows, bool invert, int bytesPerSample,
                      double out[8]);

// The normalised frame and its 15 x 15 means (clamped at the frame edge), for the searches.
class CCtrImage {
 public:
  CCtrImage(std::vector<double> normalised, int columns, int rows)
      : m_n(std::move(normalised)), m_columns(columns), m_rows(rows) {}
  int Columns() const { return m_columns; }
  int Rows() const { return m_rows; }
  double Mean(int x, int y) const;

 private:
  std::vector<double> m_n;
  int m_columns;
  int m_rows;
};

// One column offset a row of rows top..bottom (inclusive), over the columns strictly between
// c0 and c1; empty when there is none. rising: +1 polarity, else -1.
std::vector<int> TraceVerticalEdge(const CCtrImage& image, int top, int bottom, int c0, int c1,
                                   bool rising);
// The smallest row offset of the best horizontal path of vertical gradients over rows
// top..bottom and columns left..right (inclusive); -1 for an empty band.
int FindDomeRow(const CCtrImage& image, int top, int bottom, int left, int right);
