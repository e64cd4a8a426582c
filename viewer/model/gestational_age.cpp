/*
 * Turns a fetal measurement into an age in weeks by looking it up in a table. The table getters
 * build their table on the first call, keep it for the life of the program and hand it out by
 * reference. The femur ages are listed one by one; the two circumference tables are filled from a
 * few rows by a cubic. The lookup walks a table from its smallest key, so the keys must ascend.
 */
#include "viewer/model/gestational_age.h"

#include <cmath>

namespace {

// A table of keys first + i × 0.1 (i = 0 .. count - 1) whose ages are interpolated through the
// given rows by a monotone cubic (Fritsch-Carlson) and rounded to 0.1 week. Only the given rows
// are published values; the rows between them are interpolated.
GestationalAgeTable InterpolatedTable(const std::vector<std::pair<double, double>>& known,
                                      double first, int count) {
  const std::size_t n = known.size();
  // Needs at least two rows with strictly ascending keys: h is a divisor below, and n - 1 would
  // wrap round for an empty list.
  std::vector<double> h(n - 1), d(n - 1), m(n);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    h[k] = known[k + 1].first - known[k].first;
    d[k] = (known[k + 1].second - known[k].second) / h[k];
  }
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) {
    // A change of direction or a flat stretch gets slope 0, which keeps the curve from
    // overshooting the row. Past this test both slopes are non-zero with the same sign, so the
    // divisions below cannot hit zero.
    if (d[k - 1] * d[k] <= 0) {
      m[k] = 0;
    } else {
      // Weighted harmonic mean of the two neighbouring slopes. Head row 10.0 has slopes 0.622 and
      // 0.7 and weights 14.5 and 14, so m is about 0.658.
      const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
      m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
  }
  GestationalAgeTable table;
  for (int i = 0; i < count; ++i) {
    const double key = std::round((first + i * 0.1) * 10) / 10;
    // A key equal to a row stays in the interval below it with t = 1, where the cubic returns that
    // row's age.
    std::size_t k = 0;
    while (k + 2 < n && key > known[k + 1].first) ++k;
    const double t = (key - known[k].first) / h[k];
    const double t2 = t * t, t3 = t2 * t;
    const double y = (2 * t3 - 3 * t2 + 1) * known[k].second + (t3 - 2 * t2 + t) * h[k] * m[k] +
                     (-2 * t3 + 3 * t2) * known[k + 1].second + (t3 - t2) * h[k] * m[k + 1];
    table.emplace_back(key, std::round(y * 10) / 10);
  }
  return table;
}

}  // namespace

const GestationalAgeTable& FemurLengthTable() {
  static const GestationalAgeTable table = [] {
    static const double ages[] = {11.9, 12.0, 12.1, 12.2, 12.4, 12.7, 13.0, 13.3, 13.5, 13.8, 14.1,
                                  14.4, 14.7, 15.0, 15.3, 15.6, 16.0, 16.3, 16.6, 16.9, 17.2, 17.6,
                                  17.9, 18.2, 18.6, 18.9, 19.3, 19.6, 20.0, 20.3, 20.7, 21.0, 21.4,
                                  21.8, 22.2, 22.5, 22.9, 23.3, 23.7, 24.1, 24.5, 24.9, 25.3, 25.7,
                                  26.1, 26.5, 26.9, 27.3, 27.7, 28.2, 28.6, 29.0, 29.4, 29.8, 30.2,
                                  30.5, 30.9, 31.3, 31.7, 32.2, 32.6, 33.0, 33.4, 34.1, 34.5, 35.0,
                                  35.4, 36.8, 37.3, 37.7, 37.9, 38.3, 38.7, 39.0, 39.4, 39.8, 40.1};
    GestationalAgeTable t;
    // The 77 ages belong to 4 to 80 mm, so the list and this bound must change together.
    for (int i = 0; i < 77; ++i) t.emplace_back(4.0 + i, ages[i]);
    return t;
  }();
  return table;
}

// The count includes both ends: 5.5 + 318 × 0.1 = 37.3, the last row.
const GestationalAgeTable& HeadCircumferenceTable() {
  // Interpolated between the published rows below.
  static const GestationalAgeTable table = InterpolatedTable({{5.5, 11.9},
                                                              {10.0, 14.7},
                                                              {15.0, 18.2},
                                                              {20.0, 22.2},
                                                              {25.0, 27.3},
                                                              {30.0, 33.2},
                                                              {35.0, 38.2},
                                                              {37.3, 40.5}},
                                                             5.5, 319);
  return table;
}

const GestationalAgeTable& AbdominalCircumferenceTable() {
  // Interpolated between the published rows below.
  static const GestationalAgeTable table = InterpolatedTable({{4.9, 11.9},
                                                              {10.0, 16.1},
                                                              {15.0, 20.2},
                                                              {20.0, 24.7},
                                                              {25.0, 29.2},
                                                              {30.0, 34.1},
                                                              {35.0, 38.9},
                                                              {36.5, 40.4}},
                                                             4.9, 317);
  return table;
}

double GestationalAgeLookup(const GestationalAgeTable& table, double value) {
  // A femur length of 10.05 takes the row of 10, but 10.5 goes up to the row of 11 and gives 13.3.
  // A value below the first key gets the first age.
  for (const auto& [key, age] : table)
    if (value - key < 0.1) return age;
  return 0;
}

double GestationalAgeFromFemurLength(double millimetres) {
  return GestationalAgeLookup(FemurLengthTable(), millimetres);
}

double GestationalAgeFromHeadCircumference(double centimetres) {
  return GestationalAgeLookup(HeadCircumferenceTable(), centimetres);
}

double GestationalAgeFromAbdominalCircumference(double centimetres) {
  return GestationalAgeLookup(AbdominalCircumferenceTable(), centimetres);
}
