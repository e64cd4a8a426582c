// The zoom geometry of a frame: source and output sizes with the aspect rule, and the integer
// four-tap interpolation tables (one record per output column and per output row).
#pragma once

#include <cstdint>

// Four source samples from `index` weighted in fixed point (256 = 1.0); the result is the
// weighted sum divided by `sum`, 0 when the sum is 0.
struct STapRecord {
  std::int32_t index = 0;
  std::int32_t w0 = 0;
  std::int32_t w1 = 0;
  std::int32_t w2 = 0;
  std::int32_t w3 = 0;
  std::int32_t sum = 0;
};

// Fills n records mapping an output of length n onto a source of length a: the first output
// sample lies on source 0, the last on source a - 1 (an output of length 1 maps to source 0).
// Linear weights next to the ends, Lagrange cubic weights elsewhere. False when a position
// falls outside the source.
bool BuildTapTable(STapRecord* records, int n, int a);

class CZoom {
 public:
  CZoom() = default;
  virtual ~CZoom();
  CZoom(const CZoom&) = delete;
  CZoom& operator=(const CZoom&) = delete;

  // Source and output size both (width, height).
  void Init(int width, int height);
  void SetSourceSize(int width, int height);
  // Keeps the source's aspect: the smaller requested side is recomputed. Always true.
  bool SetOutputSize(int width, int height);
  // The same aspect rule applied to a size of the caller's.
  void FitToOutput(int& width, int& height) const;
  // Rebuilds the tables when the output or source size differs from the sizes they were
  // built for.
  bool RebuildTables();

  int GetSourceWidth() const { return m_nSourceWidth; }
  int GetSourceHeight() const { return m_nSourceHeight; }
  int GetOutputWidth() const { return m_nOutputWidth; }
  int GetOutputHeight() const { return m_nOutputHeight; }
  int GetBuiltWidth() const { return m_nBuiltWidth; }
  int GetBuiltHeight() const { return m_nBuiltHeight; }
  const STapRecord* GetHorizontalTaps() const { return m_pHorizontal; }
  const STapRecord* GetVerticalTaps() const { return m_pVertical; }
  bool GetSmoothing() const { return m_bSmoothing; }
  void SetSmoothing(bool on) { m_bSmoothing = on; }

 private:
  void FreeTables();

  STapRecord* m_pHorizontal = nullptr;
  STapRecord* m_pVertical = nullptr;
  int m_nSourceWidth = 0;
  int m_nSourceHeight = 0;
  int m_nOutputWidth = 0;
  int m_nOutputHeight = 0;
  int m_nBuiltWidth = 0;
  int m_nBuiltHeight = 0;
  int m_nBuiltSourceWidth = 0;
  int m_nBuiltSourceHeight = 0;
  bool m_bSmoothing = false;
};
