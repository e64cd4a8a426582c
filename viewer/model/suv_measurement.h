// The SUV patient and dose record of a PET image (a first cut: the kinds of SUV it can give
// and their factors and names).
#pragma once

#include <cstdint>
#include <string>

enum SuvKind : int { SUV_NONE = 0, SUV_UPTAKE = 1, SUV_BW = 2, SUV_BSA = 3, SUV_LBM = 4 };

class CSUVMeasurement {
 public:
  CSUVMeasurement();
  CSUVMeasurement(const CSUVMeasurement& other) = default;
  CSUVMeasurement& operator=(const CSUVMeasurement& other) = default;

  // Uptake always; body weight, surface area and lean body mass when their factor is above 0.
  bool IsKindAvailable(int kind) const;
  // 1.0 for uptake, the factor of the other three kinds, -1.0 otherwise.
  double FactorOfKind(int kind) const;
  void SetFactor(int kind, double factor);

  std::uint8_t data[256];
  double bodyWeightFactor = -1.0;
  double bodySurfaceFactor = -1.0;
  double leanBodyMassFactor = -1.0;
  bool flag = false;
};

// "SUVNone", "Uptake", "SUVbw", "SUVbsa", "SUVlbm".
std::wstring SuvKindName(int kind);
// Any case; 0 for another or an empty name.
int SuvKindFromName(const std::wstring& name);
