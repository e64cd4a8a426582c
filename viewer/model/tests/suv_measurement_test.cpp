/*
 * Checks the factors that CSUVMeasurement derives from two attribute sections, one for the patient
 * and one for the series. ReadInputs parses the text entries; for the body based kinds GetFactor
 * then relates a body quantity to the dose left at the series time, and IsAvailable must agree
 * with the sign of the result. Expected values are worked out here from the same numbers and
 * compared as ratios to 1, which makes the tolerance relative. Inputs build up over several reads
 * of one object, so unrelated cases start with a new one.
 */
#include "viewer/model/suv_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "viewer/model/config_file_loader.h"

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

void Fill(CControlSection& section, const Entries& entries) {
  for (const auto& [key, value] : entries) section.AddEntry(key, value);
}

// 70 kg, 370 MBq injected one hour before the series, half life 6586.2 s.
const Entries kSeries = {{L"SUV Half Life", L"6586.2"},
                         {L"SUV Total Dose", L"370000000"},
                         {L"Series Date", L"2024/01/31"},
                         {L"Series Time", L"11:00:00"},
                         {L"SUV Start Time", L"10:00:00"}};

// The decay factor is about 0.685, which leaves about 253.3 of the 370 MBq, so 70 kg gives a body
// weight factor near 0.276. The entry is in Bq, the factor works in MBq.
double Dose() {
  return 370 * std::pow(2.0, -3600 / 6586.2);
}

TEST(ModelSuvMeasurement, FactorsFromTheStandardAttributes) {
  struct Case {
    const wchar_t* sex;
    double lbm;  // kg
  };
  // Lean body mass, 70 kg and 175 cm: male 1.1 W − 120 (W/H)², female 1.07 W − 148 (W/H)².
  for (const Case& c : {Case{L"M", 57.8}, Case{L"F", 51.22}, Case{L"O", -1}, Case{L"", -1}}) {
    CControlSection patient(L"PATIENT_DATA"), series(L"SERIES");
    Fill(patient,
         {{L"Patient Weight", L"70"}, {L"Patient Size", L"1.75"}, {L"Patient Sex", c.sex}});
    Fill(series, kSeries);
    CSUVMeasurement m;
    EXPECT_TRUE(m.ReadInputs(&patient, &series));
    const double d = Dose();
    EXPECT_NEAR(m.GetFactor(SUV_BW) / (70 / d), 1, 1e-9);
    // The size entry is in metres, this formula takes centimetres, hence 175 for 1.75.
    const double bsa = 0.007184 * std::pow(70, 0.425) * std::pow(175, 0.725);
    EXPECT_NEAR(m.GetFactor(SUV_BSA) / (bsa * 10 / d), 1, 1e-9);
    if (c.lbm > 0) {
      EXPECT_NEAR(m.GetFactor(SUV_LBM) / (c.lbm / d), 1, 1e-9) << c.sex;
      EXPECT_TRUE(m.IsAvailable(SUV_LBM));
    } else {
      // A table value of -1 marks a sex without a lean body mass formula; the other two kinds must
      // stay available.
      EXPECT_LT(m.GetFactor(SUV_LBM), 0) << c.sex;
      EXPECT_FALSE(m.IsAvailable(SUV_LBM));
    }
    EXPECT_TRUE(m.IsAvailable(SUV_BW));
    EXPECT_TRUE(m.IsAvailable(SUV_BSA));
  }
}

TEST(ModelSuvMeasurement, VendorDecayInputsWin) {
  CControlSection patient(L"PATIENT_DATA"), series(L"SERIES");
  Fill(patient, {{L"Patient Weight", L"80"}});
  // Measured 10:00 with 400, administered 10:10, 20 left at 10:20, scan at 11:10.
  Fill(series, {{L"Norvale Half Life", L"6000"},
                {L"Norvale Tracer Activity", L"400"},
                {L"Norvale Post Inj Activity", L"20"},
                {L"Norvale Measured Time", L"1/31/2024 10:00:00"},
                {L"Norvale Administered Time", L"1/31/2024 10:10:00"},
                {L"Norvale Post Inj Time", L"1/31/2024 10:20:00"},
                {L"Norvale Scan Time", L"1/31/2024 11:10:00"},
                {L"SUV Half Life", L"1"}});
  CSUVMeasurement m;
  ASSERT_TRUE(m.ReadInputs(&patient, &series));
  const double l = std::log(2.0) / 6000;
  // The 20 left at 10:20 is taken back 1200 s to 10:00, about 22.97, and subtracted from 400. The
  // remaining 377.03 decays 600 s to the administration and 3600 s to the scan, about 232.1.
  const double d = std::exp(l * -600) * std::exp(l * -3600) * (400 - std::exp(l * 1200) * 20);
  EXPECT_NEAR(m.GetFactor(SUV_BW) / (80 / d), 1, 1e-9);
}

TEST(ModelSuvMeasurement, MissingInputs) {
  // Without a total dose the inputs are complete, the dose is 0: valid, but no factor.
  CControlSection patient(L"PATIENT_DATA"), series(L"SERIES");
  Fill(patient, {{L"Patient Weight", L"70"}});
  Entries noDose = kSeries;
  // Index 1 is the total dose, so this relies on the order of kSeries.
  noDose.erase(noDose.begin() + 1);
  Fill(series, noDose);
  CSUVMeasurement m;
  EXPECT_TRUE(m.ReadInputs(&patient, &series));
  EXPECT_TRUE(m.IsValid());
  EXPECT_EQ(m.GetFactor(SUV_BW), -1);
  EXPECT_FALSE(m.IsAvailable(SUV_BW));

  // A later read adds the dose and keeps the rest.
  CControlSection dose(L"SERIES");
  Fill(dose, {{L"SUV Total Dose", L"370000000"}});
  EXPECT_TRUE(m.ReadInputs(&patient, &dose));
  EXPECT_NEAR(m.GetFactor(SUV_BW) / (70 / Dose()), 1, 1e-9);

  // No weight, or an unparsable start time: not valid.
  CControlSection light(L"PATIENT_DATA"), badStart(L"SERIES");
  Fill(light, {{L"Patient Weight", L"0"}});
  Entries bad = kSeries;
  // The last entry of kSeries is the start time.
  bad.back().second = L"later";
  Fill(badStart, bad);
  CSUVMeasurement none;
  EXPECT_FALSE(none.ReadInputs(&light, &badStart));
  CSUVMeasurement unparsed;
  // The weight is good here, so the start time alone must fail the read.
  EXPECT_FALSE(unparsed.ReadInputs(&patient, &badStart));
  EXPECT_FALSE(unparsed.ReadInputs(nullptr, &series));
}

TEST(ModelSuvMeasurement, DirectFactorAndFreshState) {
  CSUVMeasurement m;
  EXPECT_FALSE(m.IsValid());
  EXPECT_TRUE(m.IsAvailable(SUV_UPTAKE));
  EXPECT_EQ(m.GetFactor(SUV_UPTAKE), 1.0);
  EXPECT_FALSE(m.IsAvailable(SUV_NONE));
  EXPECT_EQ(m.GetFactor(7), -1.0);
  EXPECT_TRUE(m.SetBodyWeightFactor(0.25));
  // The factor set directly comes back multiplied by 1000, and the other body based kinds stay at
  // -1.
  EXPECT_EQ(m.GetFactor(SUV_BW), 250);
  EXPECT_EQ(m.GetFactor(SUV_BSA), -1);
  EXPECT_EQ(m.GetFactor(SUV_LBM), -1);
  const CSUVMeasurement copy(m);
  EXPECT_TRUE(copy.IsAvailable(SUV_BW));
  EXPECT_EQ(SuvKindFromName(L""), 0);
  EXPECT_EQ(SuvKindFromName(L"bogus"), 0);
  EXPECT_EQ(SuvKindName(0), L"SUVNone");
}

}  // namespace
