// Kernel filters: the narrow base that the edge-enhancement filters build on (the imaging
// subsystem's filter framework applies kernels to images), and the two edge-enhancement
// filters for X-ray angiography images with their fixed 5x5 kernels.
#pragma once

#include <memory>
#include <string>

#include "viewer/foundation/kernel_matrix.h"

class CFilterModel {
 public:
  explicit CFilterModel(int filterId) : m_nFilterId(filterId) {}
  virtual ~CFilterModel() = default;
  CFilterModel(const CFilterModel&) = delete;
  CFilterModel& operator=(const CFilterModel&) = delete;

  int GetFilterId() const { return m_nFilterId; }

  // The two pairs of parameter-text operations.
  virtual bool SetParameterText(const std::wstring& text) = 0;
  virtual std::wstring GetParameterText() = 0;
  virtual bool FromString(const std::wstring& text) = 0;
  virtual std::wstring ToString() = 0;

 protected:
  int m_nFilterId;
};

// A filter defined by a convolution kernel that it owns.
class CFilterKernel : public CFilterModel {
 public:
  explicit CFilterKernel(int filterId) : CFilterModel(filterId), m_pKernel(new CfcMatrixD) {}

  // Kernel filters compare by their kernels.
  bool Equals(const CFilterKernel& other) const { return m_pKernel->Equals(*other.m_pKernel); }
  const CfcMatrixD& GetKernel() const { return *m_pKernel; }

 protected:
  std::unique_ptr<CfcMatrixD> m_pKernel;
};

// Ids 13 to 21: fixed kernels.
class CArcbeamEdgeEnhancementFilter : public CFilterKernel {
 public:
  explicit CArcbeamEdgeEnhancementFilter(int id);
  ~CArcbeamEdgeEnhancementFilter() override = default;

  // The number after the last "," (the whole text without one) becomes the id and the kernel
  // is rebuilt; false when no number is there. The text written back is the id.
  bool SetParameterText(const std::wstring& text) override;
  std::wstring GetParameterText() override;
  bool FromString(const std::wstring& text) override { return SetParameterText(text); }
  std::wstring ToString() override { return GetParameterText(); }

  // The kernel of an id in range, into a 5x5 matrix; false for another id.
  static bool BuildKernel(int id, CfcMatrixD& kernel);
};

// Ids 22 to 28: kernels of type 1 or 2 with a strength.
class CGenericXAEdgeEnhancementFilter : public CFilterKernel {
 public:
  explicit CGenericXAEdgeEnhancementFilter(int id);
  ~CGenericXAEdgeEnhancementFilter() override = default;

  bool SetParameterText(const std::wstring& text) override;
  std::wstring GetParameterText() override;
  bool FromString(const std::wstring& text) override { return SetParameterText(text); }
  std::wstring ToString() override { return GetParameterText(); }

  static bool BuildKernel(int id, CfcMatrixD& kernel);
  // The kernel of a type (1 or 2) and strength x.
  static void FillKernel(int type, double x, CfcMatrixD& kernel);
};
