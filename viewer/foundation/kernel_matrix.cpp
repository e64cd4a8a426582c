/*
 * Keeps a matrix as one block of doubles plus a table of pointers to the starts of its rows.
 * Resize is the one place that builds both, so they stay in step. Copying goes through CopyFrom,
 * which sizes the target and then copies cell by cell, so row pointers never lead into another
 * matrix's block.
 */
#include "viewer/foundation/kernel_matrix.h"

#include <algorithm>

CfcMatrixD::CfcMatrixD(int columns, int rows) {
  Resize(columns, rows);
}

void CfcMatrixD::Resize(int columns, int rows) {
  columns = std::max(columns, 0);
  rows = std::max(rows, 0);
  if (columns != m_columns || rows != m_rows) {
    m_elements.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0.0);
    m_rowPointers.assign(static_cast<std::size_t>(rows), nullptr);
    // Row r starts at element r * columns, so row 2 of a 5x5 matrix starts at 10. The assign above
    // may move the block, so the pointers are rebuilt after it.
    for (int r = 0; r < rows; ++r)
      m_rowPointers[static_cast<std::size_t>(r)] =
          m_elements.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
    m_columns = columns;
    m_rows = rows;
    m_count = columns * rows;
  }
  Fill(m_default);
}

void CfcMatrixD::Fill(double value) {
  if (value == kDefaultValue) value = m_default;
  std::fill(m_elements.begin(), m_elements.end(), value);
}

void CfcMatrixD::CopyFrom(const CfcMatrixD& other, const Region* region) {
  if (&other == this) return;
  // Cells outside the region keep their values if the size matches; otherwise they get this
  // matrix's earlier default, since Resize runs before m_default is taken over.
  if (other.m_columns != m_columns || other.m_rows != m_rows) Resize(other.m_columns, other.m_rows);
  m_default = other.m_default;
  int c0 = 0, r0 = 0, c1 = m_columns, r1 = m_rows;
  if (region) {
    c0 = std::max(region->firstColumn, 0);
    r0 = std::max(region->firstRow, 0);
    c1 = std::min(region->endColumn, m_columns);
    r1 = std::min(region->endRow, m_rows);
  }
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) At(r, c) = other.At(r, c);
}

bool CfcMatrixD::Equals(const CfcMatrixD& other) const {
  return m_columns == other.m_columns && m_rows == other.m_rows && m_elements == other.m_elements;
}

void CfcMatrixD::Divide(double divisor, const Region* region) {
  int c0 = 0, r0 = 0, c1 = m_columns, r1 = m_rows;
  if (region) {
    c0 = std::max(region->firstColumn, 0);
    r0 = std::max(region->firstRow, 0);
    c1 = std::min(region->endColumn, m_columns);
    r1 = std::min(region->endRow, m_rows);
  }
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) At(r, c) /= divisor;
}
