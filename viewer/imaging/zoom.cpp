/*
 * Keeps a frame's source and output sizes and turns them into interpolation tables. The setters
 * only store sizes; RebuildTables has to follow before the tables match them, and it calls
 * BuildTapTable once per direction. CZoom owns both tables, so pointers from the getters end with
 * the next actual rebuild.
 */
#include "viewer/imaging/zoom.h"

#include <cmath>
#include <new>

namespace {

int RoundHalfUp(double v) {
  return static_cast<int>(v + 0.5);
}

}  // namespace

bool BuildTapTable(STapRecord* records, int n, int a) {
  for (int i = 0; i < n; ++i) {
    const double p = n > 1 ? static_cast<double>(a - 1) / static_cast<double>(n - 1) * i : 0.0;
    const double cf = std::floor(p);
    const double f = p - cf;
    // Also refuses a source length of 0, where even position 0 lies outside.
    if (cf >= a) return false;
    const int c = static_cast<int>(cf);
    STapRecord& t = records[i];
    if (c == 0) {
      t = {0, RoundHalfUp((1.0 - f) * 256.0), RoundHalfUp(f * 256.0), 0, 0, 0};
    } else if (c == a - 2) {
      // The index is set back so that the fourth tap is the last source sample: with a = 10 and c
      // = 8 it is 6, and the weights fall on samples 8 and 9.
      t = {c - 2, 0, 0, RoundHalfUp((1.0 - f) * 256.0), RoundHalfUp(f * 256.0), 0};
    } else if (c == a - 1) {
      // The last position may land a hair above a - 1 through floating-point rounding; that much
      // is tolerated.
      if (f > 0.01) return false;
      t = {c - 3, 0, 0, 0, 256, 0};
    } else {
      t.index = c - 1;
      t.w0 = RoundHalfUp(-f * (f - 1.0) * (f - 2.0) / 6.0 * 256.0);
      t.w1 = RoundHalfUp((f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0 * 256.0);
      t.w2 = RoundHalfUp(-(f + 1.0) * f * (f - 2.0) / 2.0 * 256.0);
      t.w3 = RoundHalfUp((f + 1.0) * f * (f - 1.0) / 6.0 * 256.0);
    }
    // Rounded weights need not total 256. At f = 0.5 they are -15, 144, 144, -15 with sum 258, and
    // dividing by that sum keeps flat areas at their value.
    t.sum = t.w0 + t.w1 + t.w2 + t.w3;
  }
  return true;
}

CZoom::~CZoom() {
  FreeTables();
}

void CZoom::FreeTables() {
  delete[] m_pHorizontal;
  delete[] m_pVertical;
  m_pHorizontal = nullptr;
  m_pVertical = nullptr;
}

void CZoom::Init(int width, int height) {
  SetSourceSize(width, height);
  m_nOutputWidth = width;
  m_nOutputHeight = height;
}

void CZoom::SetSourceSize(int width, int height) {
  m_nSourceWidth = width;
  m_nSourceHeight = height;
}

bool CZoom::SetOutputSize(int width, int height) {
  m_nOutputWidth = width;
  m_nOutputHeight = height;
  // Equal sides take the second branch: a 512 x 256 source asked for 64 x 64 gives 64 x 32. A
  // source side of 0 leaves the request unchanged.
  if (width < height) {
    if (m_nSourceHeight != 0) {
      m_nOutputWidth = RoundHalfUp(static_cast<double>(m_nSourceWidth) * height /
                                   static_cast<double>(m_nSourceHeight));
    }
  } else if (m_nSourceWidth != 0) {
    m_nOutputHeight = RoundHalfUp(static_cast<double>(m_nSourceHeight) * width /
                                  static_cast<double>(m_nSourceWidth));
  }
  return true;
}

void CZoom::FitToOutput(int& width, int& height) const {
  // The stored output size decides which argument is recomputed, not the caller's values; the
  // other argument stays as passed.
  if (m_nOutputWidth < m_nOutputHeight) {
    if (m_nSourceHeight != 0) {
      width = RoundHalfUp(static_cast<double>(m_nSourceWidth) * m_nOutputHeight /
                          static_cast<double>(m_nSourceHeight));
    }
  } else if (m_nSourceWidth != 0) {
    height = RoundHalfUp(static_cast<double>(m_nSourceHeight) * m_nOutputWidth /
                         static_cast<double>(m_nSourceWidth));
  }
}

bool CZoom::RebuildTables() {
  // Tables built for another source size would read outside the new source.
  if (m_nOutputWidth == m_nBuiltWidth && m_nOutputHeight == m_nBuiltHeight &&
      m_nSourceWidth == m_nBuiltSourceWidth && m_nSourceHeight == m_nBuiltSourceHeight &&
      m_pHorizontal != nullptr && m_pVertical != nullptr) {
    return true;
  }
  FreeTables();
  const int w = m_nOutputWidth > 0 ? m_nOutputWidth : 0;
  const int h = m_nOutputHeight > 0 ? m_nOutputHeight : 0;
  // At least one zeroed record, so both pointers are non-null even for an output size of 0.
  m_pHorizontal = new STapRecord[w > 0 ? w : 1]();
  m_pVertical = new STapRecord[h > 0 ? h : 1]();
  const bool ok = BuildTapTable(m_pHorizontal, w, m_nSourceWidth) &&
                  BuildTapTable(m_pVertical, h, m_nSourceHeight);
  if (ok) {
    m_nBuiltWidth = m_nOutputWidth;
    m_nBuiltHeight = m_nOutputHeight;
    m_nBuiltSourceWidth = m_nSourceWidth;
    m_nBuiltSourceHeight = m_nSourceHeight;
  }
  return ok;
}
