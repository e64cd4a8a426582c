/*
 * Computes the factors that scale measured uptake to the SUV kinds based on body weight, body
 * surface and lean body mass. ReadInputs takes the patient and series values from their sections,
 * or SetBodyWeightFactor supplies a factor directly; both end in Recompute. That step completes
 * the inputs, corrects the dose for decay up to the scan and divides the body measures by it.
 * IsAvailable and GetFactor then read the stored factors, so they reflect the last recomputation.
 */
#include "viewer/model/suv_measurement.h"

#include <cmath>
#include <cwctype>
#include <optional>

#include "viewer/foundation/control_section.h"
#include "viewer/model/number_text.h"

namespace {

// Indexed by the SUV kind, so the order must follow the kind values; both name functions at the
// end rely on it.
const wchar_t* const kNames[] = {L"SUVNone", L"Uptake", L"SUVbw", L"SUVbsa", L"SUVlbm"};

constexpr double kSecondsPerDay = 86400.0;

// An empty text counts as absent, which lets callers read the first character without checking.
// The section must not be null.
std::optional<std::wstring> Text(CControlSectionModel* section, const wchar_t* name) {
  std::optional<std::wstring> text = section->GetData(name);
  if (text && text->empty()) return std::nullopt;
  return text;
}

double Number(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  double value = 0;
  // Text that is not a number gives 0. Inputs that must be positive then stay unknown, while those
  // that may be 0 become known as 0.
  return ReadDouble(p, value) ? value : 0;
}

// A decimal input known when the condition holds for its value.
template <class Known>
void ReadValue(CControlSectionModel* section, const wchar_t* name, double scale,
               CSUVMeasurement::SValue& input, Known known) {
  const std::optional<std::wstring> text = Text(section, name);
  // A missing value leaves the input as it was, including one set by an earlier read.
  if (!text) return;
  input.value = Number(*text) * scale;
  input.known = known(input.value);
}

void ReadNonNegative(CControlSectionModel* section, const wchar_t* name, double scale,
                     CSUVMeasurement::SValue& input) {
  ReadValue(section, name, scale, input, [](double v) { return v >= 0; });
}

void ReadDate(CControlSectionModel* section, const wchar_t* name, DateValue& input) {
  const std::optional<std::wstring> text = Text(section, name);
  if (!text) return;
  input = ParseDateTime(text->c_str());
  // A failed parse is reduced to one state, so no leftover value stays beside the invalid status.
  if (input.status != DateStatus::valid) input = DateValue{0, DateStatus::invalid};
}

bool Known(const DateValue& v) {
  return v.status == DateStatus::valid;
}

DateValue Sum(const DateValue& date, const DateValue& time) {
  return DateValue{date.date + time.date, DateStatus::valid};
}

// Dates before 1899-12-30 count the time of day away from zero; made linear first.
double Linear(double v) {
  // Values less than half a second below 0 are left alone, as rounding noise around day 0.
  if (v > -0.5 / kSecondsPerDay) return v;
  const double c = std::ceil(v);
  // -1.25 means 06:00 on day -1. Its ceiling is -1 and the fraction -0.25 is turned round, giving
  // -0.75, which lies after -1 as it should.
  return c - (v - c);
}

// a − b in whole seconds, rounded to the nearest second.
double Seconds(const DateValue& a, const DateValue& b) {
  double days = Linear(a.date) - Linear(b.date);
  // Half a second is added away from zero before truncation, so 10.6 seconds become 11 and -10.6
  // become -11.
  days += days < 0 ? -0.5 / kSecondsPerDay : 0.5 / kSecondsPerDay;
  return std::trunc(days * kSecondsPerDay);
}

}  // namespace

bool CSUVMeasurement::ReadInputs(CControlSectionModel* patient, CControlSectionModel* series) {
  // Both sections are needed; if either is null, the factors are recomputed from the inputs
  // already held.
  if (patient && series) {
    if (const std::optional<std::wstring> text = Text(patient, L"Patient Sex")) {
      switch ((*text)[0]) {
        case L'F':
          sex = SEX_FEMALE;
          break;
        case L'M':
          sex = SEX_MALE;
          break;
        case L'O':
          sex = SEX_OTHER;
          break;
        default:
          sex = SEX_UNKNOWN;
      }
    }
    ReadValue(patient, L"Patient Weight", 1, weight, [](double v) { return v > 0; });
    // The factor 100 turns metres into the centimetres that the formulas in Recompute expect: 1.75
    // becomes 175.
    ReadValue(patient, L"Patient Size", 100, height, [](double v) { return v > 0; });
    ReadNonNegative(series, L"Norvale Half Life", 1, halfLife);
    ReadNonNegative(series, L"SUV Half Life", 1, suvHalfLife);
    // Scaled by a millionth, so 370000000 is held as 370, the scale in which CompleteInputs hands
    // it on as the tracer activity.
    ReadNonNegative(series, L"SUV Total Dose", 1e-6, totalDose);
    ReadNonNegative(series, L"Norvale Tracer Activity", 1, tracerActivity);
    ReadNonNegative(series, L"Norvale Post Inj Activity", 1, postInjectionActivity);
    ReadDate(series, L"Norvale Measured Time", measuredTime);
    ReadDate(series, L"Norvale Administered Time", administeredTime);
    ReadDate(series, L"SUV Start Time", startTime);
    ReadDate(series, L"Norvale Scan Time", scanTime);
    ReadDate(series, L"Series Date", seriesDate);
    ReadDate(series, L"Series Time", seriesTime);
    ReadDate(series, L"Norvale Post Inj Time", postInjectionTime);
  }
  return Recompute();
}

bool CSUVMeasurement::SetBodyWeightFactor(double factor) {
  // The direct factor stays known through later ReadInputs calls and keeps taking precedence over
  // the calculated one.
  directBodyWeightFactor = {factor, true};
  return Recompute();
}

// Uses the detailed inputs only when every one of them is known. Otherwise it overwrites them with
// values derived from the SUV and series entries, so the order of the steps matters and a false
// result can leave some already replaced.
bool CSUVMeasurement::CompleteInputs() {
  if (halfLife.known && Known(scanTime) && Known(measuredTime) && Known(administeredTime) &&
      Known(postInjectionTime) && postInjectionActivity.known && tracerActivity.known)
    return true;
  if (!suvHalfLife.known) return false;
  halfLife = suvHalfLife;
  if (totalDose.known)
    tracerActivity = totalDose;
  else
    tracerActivity.value = 0;
  if (!Known(seriesDate) || !Known(seriesTime)) return false;
  scanTime = Sum(seriesDate, seriesTime);
  if (!Known(startTime)) return false;
  // Giving all three events the same moment leaves only the decay between start and scan, and the
  // zero residue below means that the whole dose counts as injected.
  measuredTime = administeredTime = postInjectionTime = Sum(seriesDate, startTime);
  postInjectionActivity = {0, true};
  return true;
}

// The residue is first taken back to the time of measurement and subtracted from the tracer
// activity; the difference is then carried to administration and on to the scan. With no residue,
// 370 given 6000 seconds before the scan and a half-life of 6000 seconds, this gives 185.
double CSUVMeasurement::DecayCorrectedDose() const {
  // A half-life of 0 would divide by zero and is taken as no decay. Otherwise it must be in
  // seconds, like the time differences.
  const double lambda = halfLife.value == 0 ? 0 : std::log(2.0) / halfLife.value;
  const double tma = Seconds(measuredTime, administeredTime);
  const double tpm = Seconds(postInjectionTime, measuredTime);
  const double tas = Seconds(administeredTime, scanTime);
  return std::exp(lambda * tma) * std::exp(lambda * tas) *
         (tracerActivity.value - std::exp(lambda * tpm) * postInjectionActivity.value);
}

bool CSUVMeasurement::Recompute() {
  const bool complete = CompleteInputs();
  // A direct body-weight factor is enough by itself; without one, both the weight and a complete
  // set of dose inputs are required.
  if (!directBodyWeightFactor.known && !(weight.known && complete)) {
    m_valid = false;
    return false;
  }
  const double dose = complete ? DecayCorrectedDose() : 0;
  // Guards the divisions below, since a dose of 0 can come from complete inputs too.
  const bool decayed = complete && dose != 0;
  const double w = weight.value, h = height.value;
  if (decayed) {
    // The surface comes out in square metres from kilograms and centimetres: 70 and 175 give about
    // 1.85, and with a dose of 185 a factor of about 0.1.
    const double bsa = 0.007184 * std::pow(w, 0.425) * std::pow(h, 0.725);
    m_bsaFactor = bsa * 10 / dose;
  }
  if (directBodyWeightFactor.known)
    m_bwFactor = directBodyWeightFactor.value * 1000;
  else if (decayed)
    m_bwFactor = w / dose;
  if (decayed) {
    // Stays at -1 without a height or for a sex other than male or female, so a positive dose
    // gives a negative factor that IsAvailable rejects. A man of 70 kg and 175 cm gets 77 - 19.2 =
    // 57.8.
    double lbm = -1;
    if (h != 0 && sex == SEX_MALE) lbm = 1.1 * w - 120 * (w / h) * (w / h);
    if (h != 0 && sex == SEX_FEMALE) lbm = 1.07 * w - 148 * (w / h) * (w / h);
    m_lbmFactor = lbm / dose;
  }
  m_valid = true;
  return true;
}

bool CSUVMeasurement::IsAvailable(int kind) const {
  switch (kind) {
    case SUV_UPTAKE:
      return true;
    case SUV_BW:
    case SUV_BSA:
    case SUV_LBM:
      // Zero and negative factors mark a kind that cannot be shown.
      return GetFactor(kind) > 0;
    default:
      return false;
  }
}

double CSUVMeasurement::GetFactor(int kind) const {
  switch (kind) {
    case SUV_UPTAKE:
      return 1.0;
    case SUV_BW:
      return m_bwFactor;
    case SUV_BSA:
      return m_bsaFactor;
    case SUV_LBM:
      return m_lbmFactor;
    default:
      return -1.0;
  }
}

std::wstring SuvKindName(int kind) {
  // The range check keeps the index inside the name table; other kinds give an empty name.
  return kind >= SUV_NONE && kind <= SUV_LBM ? kNames[kind] : L"";
}

// The search skips "SUVNone", which ends up at the same result as an unknown name.
int SuvKindFromName(const std::wstring& name) {
  for (int kind = SUV_UPTAKE; kind <= SUV_LBM; ++kind) {
    const std::wstring n = kNames[kind];
    // Equal lengths are required first, so the character loop cannot run past the given name and a
    // mere prefix does not match.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i)
      same = std::towlower(n[i]) == std::towlower(name[i]);
    if (same) return kind;
  }
  return SUV_NONE;
}
