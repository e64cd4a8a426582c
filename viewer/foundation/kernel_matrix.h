// The dense matrix of doubles that holds every convolution kernel, stored row by row in one
// block and addressed by row, then column.
#pragma once

#include <vector>

class CfcMatrixD {
 public:
  // Stands for the matrix's default value in Fill.
  static constexpr double kDefaultValue = 1e308;

  // Columns first, then rows, as the imaging code passes them.
  struct Region {
    int firstColumn;
    int firstRow;
    int endColumn;  // excluded
    int endRow;     // excluded
  };

  CfcMatrixD() = default;
  // Sized and filled with the default value (0).
  CfcMatrixD(int columns, int rows);
  CfcMatrixD(const CfcMatrixD& other) { Assign(other); }
  CfcMatrixD& operator=(const CfcMatrixD& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  virtual ~CfcMatrixD() = default;

  // Every element; kDefaultValue means the matrix's default value.
  virtual void Fill(double value);

  // New storage when the size differs; then every element is the default value.
  void Resize(int columns, int rows);
  // Takes the other's size (when it differs) and default value and copies the region's cells
  // (every cell without a region; the region is kept inside both matrices).
  void CopyFrom(const CfcMatrixD& other, const Region* region);
  void Assign(const CfcMatrixD& other) { CopyFrom(other, nullptr); }
  // Same rows and columns and every element exactly equal.
  bool Equals(const CfcMatrixD& other) const;
  void Divide(double divisor, const Region* region);

  int Columns() const { return m_columns; }
  int Rows() const { return m_rows; }
  int Count() const { return m_count; }
  double GetDefault() const { return m_default; }
  void SetDefault(double value) { m_default = value; }
  double* operator[](int row) { return m_rowPointers[static_cast<std::size_t>(row)]; }
  const double* operator[](int row) const { return m_rowPointers[static_cast<std::size_t>(row)]; }
  double& At(int row, int column) { return (*this)[row][column]; }
  double At(int row, int column) const { return (*this)[row][column]; }

 private:
  std::vector<double*> m_rowPointers;
  std::vector<double> m_elements;
  int m_columns = 0;
  int m_rows = 0;
  int m_count = 0;
  double m_default = 0;
};
