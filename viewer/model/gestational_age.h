// Gestational age in weeks from femur length, head circumference and abdominal circumference.
#pragma once

#include <utility>
#include <vector>

// A table: (key, age in weeks) rows, keys ascending.
using GestationalAgeTable = std::vector<std::pair<double, double>>;

// Femur length in millimetres, 4 to 80 in steps of 1.
const GestationalAgeTable& FemurLengthTable();
// Head circumference in centimetres, 5.5 to 37.3 in steps of 0.1.
const GestationalAgeTable& HeadCircumferenceTable();
// Abdominal circumference in centimetres, 4.9 to 36.5 in steps of 0.1.
const GestationalAgeTable& AbdominalCircumferenceTable();

// The age of the first row with (value - key) < 0.1; 0 when the value lies beyond the table.
double GestationalAgeLookup(const GestationalAgeTable& table, double value);
double GestationalAgeFromFemurLength(double millimetres);
double GestationalAgeFromHeadCircumference(double centimetres);
double GestationalAgeFromAbdominalCircumference(double centimetres);
