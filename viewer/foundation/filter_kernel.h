// The filter base, the name tables of the filter type codes, the float pipeline, the kernel
// filters, and the two edge-enhancement filters for X-ray angiography images with their fixed
// 5x5 kernels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "viewer/foundation/kernel_matrix.h"
#include "viewer/foundation/slice_model.h"

// The English name of a filter type code, "???" for a code without one.
std::wstring GetFilterName(int type);
// The translated name of a type code (texts 27000 to 27012, 115 and 120 followed by a digit),
// built once for the process; "???" for a code without one.
std::wstring GetFilterDisplayName(int type);
// The code of the first name of the search order that the text contains, ignoring case; 2
// (the unsharp mask) when it holds none.
int GetFilterTypeFromName(const std::wstring& text);

// A spatial filter over a frame's working pixels.
class CFilterModel {
 public:
  explicit CFilterModel(int type) : m_nFilterId(type) {}
  virtual ~CFilterModel() = default;
  CFilterModel(const CFilterModel&) = delete;
  CFilterModel& operator=(const CFilterModel&) = delete;

  // Filters rows x columns samples in place, `stride` bytes a row. Always true.
  virtual bool Apply(std::uint8_t* /*data*/, int /*stride*/, const SSlicePixelInfo& /*info*/) {
    return true;
  }
  virtual int GetType() const { return m_nFilterId; }
  virtual std::wstring GetDisplayName() const { return GetFilterDisplayName(GetType()); }
  virtual std::wstring GetName() const { return GetFilterName(GetType()); }
  // Only the code changes.
  virtual int SetTypeFromName(const std::wstring& text) {
    m_nFilterId = GetFilterTypeFromName(text);
    return m_nFilterId;
  }
  // A copy owned by the caller; null for a filter that cannot be copied.
  virtual std::unique_ptr<CFilterModel> Clone() const { return nullptr; }
  virtual bool IsEqual(const CFilterModel& /*other*/) const { return false; }
  virtual bool ParseParameters(const std::wstring& /*text*/) { return false; }
  virtual std::wstring GetParameters() const { return std::wstring(); }
  virtual bool SetSettings(const std::wstring& text) { return SetParameterText(text); }
  virtual std::wstring GetSettings() { return GetParameterText(); }
  virtual bool IsSharpening() const { return false; }

  // The older names of the parameter-text operations, for callers not yet moved.
  int GetFilterId() const { return GetType(); }
  virtual bool SetParameterText(const std::wstring& text) { return ParseParameters(text); }
  virtual std::wstring GetParameterText() { return GetParameters(); }
  virtual bool FromString(const std::wstring& text) { return SetSettings(text); }
  virtual std::wstring ToString() { return GetSettings(); }

 protected:
  int m_nFilterId;
};

// The float pipeline of a frame: its samples as floats (signed or unsigned by the working
// flag), then `run(source, result, columns, rows)`, which fills the result's interior (the
// samples at least marginX columns and marginY rows from the edge) and answers whether it did;
// only that interior is written back, truncated toward zero and limited to the working minimum
// and maximum, so the border band keeps the source. Frames of neither 1 nor 2 bytes a sample
// are left as they are.
using FloatFilterRun = std::function<bool(const float*, float*, int, int)>;
void ApplyFloatPipeline(std::uint8_t* data, int stride, const SSlicePixelInfo& info, int marginX,
                        int marginY, const FloatFilterRun& run);

// A filter defined by a correlation kernel that it owns: the weight in row r, column c
// multiplies the sample r - rows / 2 rows and c - columns / 2 columns away.
class CFilterKernel : public CFilterModel {
 public:
  // A 1 x 1 kernel of 1.0, not sharpening.
  explicit CFilterKernel(int type);
  CFilterKernel(int type, const CfcMatrixD& kernel, bool sharpening);

  bool Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) override;
  // A plain kernel filter of the same code, kernel and flag.
  std::unique_ptr<CFilterModel> Clone() const override;
  // Any kernel filter with an equal kernel; the code is not compared.
  bool IsEqual(const CFilterModel& other) const override;
  bool ParseParameters(const std::wstring&) override { return true; }
  std::wstring GetParameters() const override { return std::wstring(); }
  bool SetSettings(const std::wstring&) override { return true; }
  std::wstring GetSettings() override { return std::wstring(); }
  bool IsSharpening() const override { return m_bSharpening; }

  // Kernel filters compare by their kernels.
  bool Equals(const CFilterKernel& other) const { return m_pKernel->Equals(*other.m_pKernel); }
  const CfcMatrixD& GetKernel() const { return *m_pKernel; }

 protected:
  std::unique_ptr<CfcMatrixD> m_pKernel;
  bool m_bSharpening = false;
};

// Ids 13 to 21: fixed kernels.
class CArcbeamEdgeEnhancementFilter : public CFilterKernel {
 public:
  explicit CArcbeamEdgeEnhancementFilter(int id);
  ~CArcbeamEdgeEnhancementFilter() override = default;

  // A filter of this class and code (a plain kernel filter would lose the code's text, and
  // with it the entry of a saved filter list).
  std::unique_ptr<CFilterModel> Clone() const override {
    return std::make_unique<CArcbeamEdgeEnhancementFilter>(m_nFilterId);
  }

  // The number after the last "," (the whole text without one) becomes the id and the kernel
  // is rebuilt; false when no number is there. The text written back is the id.
  bool SetParameterText(const std::wstring& text) override;
  std::wstring GetParameterText() override;
  bool ParseParameters(const std::wstring& text) override { return SetParameterText(text); }
  std::wstring GetParameters() const override;
  bool SetSettings(const std::wstring& text) override { return SetParameterText(text); }
  std::wstring GetSettings() override { return GetParameterText(); }

  // The kernel of an id in range, into a 5x5 matrix; false for another id.
  static bool BuildKernel(int id, CfcMatrixD& kernel);
};

// Ids 22 to 28: kernels of type 1 or 2 with a strength.
class CGenericXAEdgeEnhancementFilter : public CFilterKernel {
 public:
  explicit CGenericXAEdgeEnhancementFilter(int id);
  ~CGenericXAEdgeEnhancementFilter() override = default;

  // A filter of this class and code (a plain kernel filter would lose the code's text, and
  // with it the entry of a saved filter list).
  std::unique_ptr<CFilterModel> Clone() const override {
    return std::make_unique<CGenericXAEdgeEnhancementFilter>(m_nFilterId);
  }

  bool SetParameterText(const std::wstring& text) override;
  std::wstring GetParameterText() override;
  bool ParseParameters(const std::wstring& text) override { return SetParameterText(text); }
  std::wstring GetParameters() const override;
  bool SetSettings(const std::wstring& text) override { return SetParameterText(text); }
  std::wstring GetSettings() override { return GetParameterText(); }

  static bool BuildKernel(int id, CfcMatrixD& kernel);
  // The kernel of a type (1 or 2) and strength x.
  static void FillKernel(int type, double x, CfcMatrixD& kernel);
};
