#include "viewer/model/suv_measurement.h"

#include <cstring>
#include <cwctype>

namespace {
const wchar_t* const kNames[] = {L"SUVNone", L"Uptake", L"SUVbw", L"SUVbsa", L"SUVlbm"};
}

CSUVMeasurement::CSUVMeasurement() {
  std::memset(data, 0, sizeof data);
}

bool CSUVMeasurement::IsKindAvailable(int kind) const {
  switch (kind) {
    case SUV_UPTAKE:
      return true;
    case SUV_BW:
    case SUV_BSA:
    case SUV_LBM:
      return FactorOfKind(kind) > 0;
    default:
      return false;
  }
}

double CSUVMeasurement::FactorOfKind(int kind) const {
  switch (kind) {
    case SUV_UPTAKE:
      return 1.0;
    case SUV_BW:
      return bodyWeightFactor;
    case SUV_BSA:
      return bodySurfaceFactor;
    case SUV_LBM:
      return leanBodyMassFactor;
    default:
      return -1.0;
  }
}

void CSUVMeasurement::SetFactor(int kind, double factor) {
  if (kind == SUV_BW) bodyWeightFactor = factor;
  if (kind == SUV_BSA) bodySurfaceFactor = factor;
  if (kind == SUV_LBM) leanBodyMassFactor = factor;
}

std::wstring SuvKindName(int kind) {
  return kind >= SUV_NONE && kind <= SUV_LBM ? kNames[kind] : L"";
}

int SuvKindFromName(const std::wstring& name) {
  for (int kind = SUV_UPTAKE; kind <= SUV_LBM; ++kind) {
    const std::wstring n = kNames[kind];
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i)
      same = std::towlower(n[i]) == std::towlower(name[i]);
    if (same) return kind;
  }
  return SUV_NONE;
}
