// The SUV factors of a PET slice, series or envelope: body weight (SUVbw), body surface area
// (SUVbsa) and lean body mass (SUVlbm), computed from the patient's and the series' attribute
// texts, and the unit factor of plain uptake.
#pragma once

#include <string>

#include "viewer/foundation/date_time.h"

class CControlSectionModel;

enum SuvKind : int { SUV_NONE = 0, SUV_UPTAKE = 1, SUV_BW = 2, SUV_BSA = 3, SUV_LBM = 4 };

class CSUVMeasurement {
 public:
  enum Sex : int { SEX_UNKNOWN = 0, SEX_MALE = 1, SEX_FEMALE = 2, SEX_OTHER = 3 };

  // All inputs unknown, factors -1, not valid.
  CSUVMeasurement() = default;
  virtual ~CSUVMeasurement() = default;

  // Reads the inputs by attribute name from the patient's ("Patient Sex", "Patient Weight",
  // "Patient Size") and the series' attributes; a name without text keeps its input. Reads
  // nothing when either set is missing; recomputes in any case.
  bool ReadInputs(CControlSectionModel* patient, CControlSectionModel* series);
  // A body-weight factor given directly (SUVbw is then the factor × 1000).
  bool SetBodyWeightFactor(double factor);
  // The factors from the inputs; answers the valid flag.
  bool Recompute();

  // Uptake always; SUVbw, SUVbsa and SUVlbm when their factor is above 0.
  bool IsAvailable(int kind) const;
  // 1.0 for uptake, the factor of SUVbw, SUVbsa and SUVlbm, -1 otherwise.
  double GetFactor(int kind) const;
  bool IsValid() const { return m_valid; }

  struct SValue {
    double value = 0;
    bool known = false;
  };

  // Inputs.
  int sex = SEX_UNKNOWN;
  SValue weight;       // kg
  SValue height;       // cm
  SValue halfLife;     // s
  SValue suvHalfLife;  // s
  SValue totalDose;    // MBq
  SValue tracerActivity;
  SValue postInjectionActivity;
  DateValue measuredTime, administeredTime, startTime, scanTime, seriesDate, seriesTime,
      postInjectionTime;
  SValue directBodyWeightFactor;

 private:
  // Fills the missing inputs from the standard ones; true when the decay inputs are complete.
  bool CompleteInputs();
  double DecayCorrectedDose() const;

  double m_bsaFactor = -1;
  double m_bwFactor = -1;
  double m_lbmFactor = -1;
  bool m_valid = false;
};

// "SUVNone", "Uptake", "SUVbw", "SUVbsa", "SUVlbm".
std::wstring SuvKindName(int kind);
// Any case; 0 for another or an empty name.
int SuvKindFromName(const std::wstring& name);
