// The image filters: smoothing, sharpening, median, minimum and maximum over square masks,
// the Gaussian filters and the fixed kernels, and the factory by type code. Sizes and radii
// below 1 are refused by the parameter texts; a mask larger than the frame leaves it as it is.
#pragma once

#include <memory>
#include <string>

#include "viewer/foundation/filter_kernel.h"

// A new filter of a type code (0 to 28); null for a code without one.
std::unique_ptr<CFilterModel> CreateFilter(int type);

// The (2 radius + 1)^2 weights exp(-(x^2 + y^2) / (2 radius^2)) for offsets from radius down
// to -radius, normalised to sum 1, row by row; nothing for a radius below 1.
void MakeGaussianKernel(int radius, float* out);

// A filter of one size parameter ("%d").
class CFilterSizeParameter : public CFilterModel {
 public:
  CFilterSizeParameter(int type, int size) : CFilterModel(type), m_nSize(size) {}
  int GetSize() const { return m_nSize; }
  // The editors' setter: a size as given (the editors keep it at 1 or more).
  void SetSize(int size) { m_nSize = size; }
  bool ParseParameters(const std::wstring& text) override;
  std::wstring GetParameters() const override;

 protected:
  bool SameSize(const CFilterModel& other) const;
  int m_nSize;
};

// Box mean on the 16-bit integer pipeline.
class CFilterSlidingAverage : public CFilterSizeParameter {
 public:
  explicit CFilterSlidingAverage(int size = 2) : CFilterSizeParameter(1, size) {}
  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  std::unique_ptr<CFilterModel> Clone() const override;
  bool IsEqual(const CFilterModel& other) const override;
};

// Median on the 16-bit integer pipeline.
class CFilterMedian : public CFilterSizeParameter {
 public:
  explicit CFilterMedian(int size = 3) : CFilterSizeParameter(3, size) {}
  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  std::unique_ptr<CFilterModel> Clone() const override;
  bool IsEqual(const CFilterModel& other) const override;
};

// Gaussian smoothing of a radius (sigma equals the radius).
class CFilterGSmooth : public CFilterSizeParameter {
 public:
  explicit CFilterGSmooth(int radius = 2) : CFilterSizeParameter(4, radius) {}
  int GetRadius() const { return m_nSize; }
  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  std::unique_ptr<CFilterModel> Clone() const override;
  bool IsEqual(const CFilterModel& other) const override;
};

// Minimum or maximum over a square mask; equal only to a filter of the same exact class.
class CFilterMinimumMaximum : public CFilterSizeParameter {
 public:
  using CFilterSizeParameter::CFilterSizeParameter;
  bool IsEqual(const CFilterModel& other) const override;
};

class CFilterMinimum : public CFilterMinimumMaximum {
 public:
  explicit CFilterMinimum(int size = 3) : CFilterMinimumMaximum(6, size) {}
  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  std::unique_ptr<CFilterModel> Clone() const override;
};

class CFilterMaximum : public CFilterMinimumMaximum {
 public:
  explicit CFilterMaximum(int size = 3) : CFilterMinimumMaximum(7, size) {}
  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  std::unique_ptr<CFilterModel> Clone() const override;
};

// A difference filter: A + factor (A - B) of a small and a large smoothing ("%d,%d,%lf").
class CFilterDifference : public CFilterModel {
 public:
  CFilterDifference(int type, int smallSize, int largeSize, double factor)
      : CFilterModel(type), m_nSmall(smallSize), m_nLarge(largeSize), m_dFactor(factor) {}
  int GetSmallSize() const { return m_nSmall; }
  int GetLargeSize() const { return m_nLarge; }
  double GetFactor() const { return m_dFactor; }
  void SetSmallSize(int size) { m_nSmall = size; }
  void SetLargeSize(int size) { m_nLarge = size; }
  void SetFactor(double factor) { m_dFactor = factor; }
  bool ParseParameters(const std::wstring& text) override;
  std::wstring GetParameters() const override;

 protected:
  bool SameParameters(const CFilterDifference& other) const;
  // The smallest size a parameter text may give.
  virtual int MinimumSize() const = 0;
  int m_nSmall;
  int m_nLarge;
  double m_dFactor;
};

// The unsharp mask: box means of the small and the large size.
class CFilterSharpen : public CFilterDifference {
 public:
  CFilterSharpen(int smallSize = 2, int largeSize = 10, double factor = 1.0)
      : CFilterDifference(2, smallSize, largeSize, factor) {}
  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  std::unique_ptr<CFilterModel> Clone() const override;
  bool IsEqual(const CFilterModel& other) const override;
  bool IsSharpening() const override { return true; }

 protected:
  int MinimumSize() const override { return 1; }
};

// Gaussian enhancement: Gaussians of radius small size / 2 and large size / 2.
class CFilterGEnhance : public CFilterDifference {
 public:
  CFilterGEnhance(int smallSize = 2, int largeSize = 10, double factor = 1.0)
      : CFilterDifference(5, smallSize, largeSize, factor) {}
  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  std::unique_ptr<CFilterModel> Clone() const override;
  bool IsEqual(const CFilterModel& other) const override;

 protected:
  int MinimumSize() const override { return 2; }
};

// The fixed kernels.
class CFilterSmoothing : public CFilterKernel {
 public:
  CFilterSmoothing();
};
class CFilterSharpening : public CFilterKernel {
 public:
  CFilterSharpening();
};
class CFilterShadowing : public CFilterKernel {
 public:
  CFilterShadowing();
};
class CFilterEnhanceEdges : public CFilterKernel {
 public:
  CFilterEnhanceEdges();
};
class CFilterDetectEdges : public CFilterKernel {
 public:
  CFilterDetectEdges();
};
// Code 30, never made by the factory.
class CFilterStartupSharpening : public CFilterKernel {
 public:
  CFilterStartupSharpening();
};
class CFilterAngioWeakSharpening : public CFilterKernel {
 public:
  CFilterAngioWeakSharpening();
};
class CFilterAngioNormalSharpening : public CFilterKernel {
 public:
  CFilterAngioNormalSharpening();
};
class CFilterAngioStrongSharpening : public CFilterKernel {
 public:
  CFilterAngioStrongSharpening();
};
