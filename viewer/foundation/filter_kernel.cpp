#include "viewer/foundation/filter_kernel.h"

#include <cwchar>

#include "platform/base/format.h"

namespace {

// The six cell classes of the symmetric 5x5 kernel.
struct KernelCells {
  double corner, outerEdge, outerMiddle, innerDiagonal, innerCross, centre;
};

void FillSymmetric(const KernelCells& k, CfcMatrixD& m) {
  m.Resize(5, 5);
  const double rows[5][5] = {
      {k.corner, k.outerEdge, k.outerMiddle, k.outerEdge, k.corner},
      {k.outerEdge, k.innerDiagonal, k.innerCross, k.innerDiagonal, k.outerEdge},
      {k.outerMiddle, k.innerCross, k.centre, k.innerCross, k.outerMiddle},
      {k.outerEdge, k.innerDiagonal, k.innerCross, k.innerDiagonal, k.outerEdge},
      {k.corner, k.outerEdge, k.outerMiddle, k.outerEdge, k.corner},
  };
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) m.At(r, c) = rows[r][c];
}

const KernelCells kArcbeam[] = {
    {-0.008935, -0.035741, -0.053611, 0.0118, 0.095081, 1.108584},      // 13
    {-0.010276, -0.041103, -0.061655, 0.009175, 0.100556, 1.177622},    // 14
    {-0.011549, -0.046197, -0.069295, 0.003631, 0.099656, 1.279803},    // 15
    {-0.011549, -0.046197, -0.069295, 0.003631, 0.099656, 1.279803},    // 16
    {-0.012895, -0.051578, -0.077367, 0.001494, 0.106144, 1.343122},    // 17
    {-0.014853, -0.059411, -0.089116, -0.004341, 0.110141, 1.467964},   // 18
    {-0.016743, -0.06697, -0.100455, -0.008909, 0.116122, 1.575705},    // 19
    {-0.096367, -0.096367, -0.096367, -0.096367, -0.096367, 3.312813},  // 20
    {0, 0, 0, 0, -1.3, 6.2},                                            // 21
};

struct GenericKernel {
  int type;
  double x;
};

const GenericKernel kGeneric[] = {
    {1, 1.44}, {1, 1.71}, {2, 2.0}, {2, 2.71}, {2, 3.5}, {1, 3.2}, {1, 3.5},  // 22 to 28
};

// The number after the last ",", read with "%d".
bool ReadId(const std::wstring& text, int& id) {
  const std::size_t comma = text.rfind(L',');
  const std::wstring tail = comma == std::wstring::npos ? text : text.substr(comma + 1);
  int value = 0;
  if (std::swscanf(tail.c_str(), L"%d", &value) != 1) return false;
  id = value;
  return true;
}

}  // namespace

// ---- CArcbeamEdgeEnhancementFilter

bool CArcbeamEdgeEnhancementFilter::BuildKernel(int id, CfcMatrixD& kernel) {
  if (id < 13 || id > 21) return false;
  FillSymmetric(kArcbeam[id - 13], kernel);
  return true;
}

CArcbeamEdgeEnhancementFilter::CArcbeamEdgeEnhancementFilter(int id) : CFilterKernel(id) {
  CfcMatrixD kernel;
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
}

bool CArcbeamEdgeEnhancementFilter::SetParameterText(const std::wstring& text) {
  if (!ReadId(text, m_nFilterId)) return false;
  CfcMatrixD kernel;
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
  return true;
}

std::wstring CArcbeamEdgeEnhancementFilter::GetParameterText() {
  return plat::Format(L"%d", m_nFilterId);
}

// ---- CGenericXAEdgeEnhancementFilter

void CGenericXAEdgeEnhancementFilter::FillKernel(int type, double x, CfcMatrixD& kernel) {
  KernelCells k;
  if (type == 1) {
    k = {(1 - x) / 96, (1 - x) / 24, (1 - x) / 16, (1 - x) / 24, 0, (19 * x + 5) / 24};
  } else {
    k = {(1 - x) / 24, (1 - x) / 16, (3 - 3 * x) / 32, 0, (x - 1) / 8, (14 * x + 18) / 32};
  }
  FillSymmetric(k, kernel);
}

bool CGenericXAEdgeEnhancementFilter::BuildKernel(int id, CfcMatrixD& kernel) {
  if (id < 22 || id > 28) return false;
  const GenericKernel& g = kGeneric[id - 22];
  FillKernel(g.type, g.x, kernel);
  return true;
}

CGenericXAEdgeEnhancementFilter::CGenericXAEdgeEnhancementFilter(int id) : CFilterKernel(id) {
  CfcMatrixD kernel;
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
}

bool CGenericXAEdgeEnhancementFilter::SetParameterText(const std::wstring& text) {
  if (!ReadId(text, m_nFilterId)) return false;
  CfcMatrixD kernel;
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
  return true;
}

std::wstring CGenericXAEdgeEnhancementFilter::GetParameterText() {
  return plat::Format(L"%d", m_nFilterId);
}
