// A loaded series as the cube's source: its slices' geometry, spacing, rescale and stored
// values (local image envelopes hold them). The stack check (pairs that do not advance, the
// regular test, slope factors) is the caller's: it is given as a function.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "viewer/model/data_cube.h"

class CSequence;

class C3dSequenceSource : public I3dSourceSeries {
 public:
  struct SSlice : I3dSourceSlice {
    CSlicePosition geometry;
    double spacing = 0;
    int columns = 0, rows = 0;
    std::vector<std::uint16_t> pixels;
    bool isUnsigned = false;
    bool rescaleApplies = false;
    double intercept = 0, slope = 1;
    std::wstring units;
    int colourKind = 0;

    CSlicePosition Geometry() const override { return geometry; }
    void PixelSpacing(double& r, double& c) const override { r = c = spacing; }
    int Columns() const override { return columns; }
    int Rows() const override { return rows; }
    const std::uint16_t* Pixels() const override { return pixels.empty() ? nullptr : pixels.data(); }
    bool IsUnsigned() const override { return isUnsigned; }
    bool Rescale(double& i, double& s, std::wstring& u) const override {
      i = intercept, s = slope, u = units;
      return rescaleApplies;
    }
    int ColourKind() const override { return colourKind; }
  };
  using StackCheck = std::function<void(const C3dSequenceSource&, bool testRegular, S3dSeriesCheck&)>;

  // The series' images with stored values and a position, in series order; uid stands for
  // the series' identifier when it has none (a folder read as a series).
  C3dSequenceSource(const CSequence& series, StackCheck check, const std::wstring& uid = {});

  int GetSliceCount() const override { return int(m_slices.size()); }
  const I3dSourceSlice* GetSlice(int index) const override { return &m_slices[std::size_t(index)]; }
  const SSlice& Slice(int index) const { return m_slices[std::size_t(index)]; }
  const void* GetStudy() const override { return m_study; }
  std::wstring GetSeriesUid() const override { return m_uid; }
  int GetModality() const override { return m_modality; }
  void CheckStack(bool testRegular, S3dSeriesCheck& check) const override;

 private:
  std::vector<SSlice> m_slices;
  const void* m_study = nullptr;
  std::wstring m_uid;
  int m_modality = 0;
  StackCheck m_check;
};
