// The label texts of the obstetric line tools (length and gestational age) and of a rectangle
// on a calibrated ultrasound image (area and perimeter).
#pragma once

#include <string>

#include "platform/ui/types.h"

inline constexpr int kObstetricGsd = 33333;
inline constexpr int kObstetricCrl = 33332;
inline constexpr int kObstetricBpd = 33324;
inline constexpr int kObstetricFemur = 33327;

// The segment p1-p2 at s millimetres per pixel, for the tool of command `kind`.
std::wstring FormatGestationalAge(plat::ui::Point p1, plat::ui::Point p2, double s, int kind);
std::wstring FormatRectAreaPerimeter(plat::ui::Point p1, plat::ui::Point p2, double s);
// The age in weeks of a length in centimetres for the tool, and its valid interval.
double GestationalAgeOfLength(double centimetres, int kind, double* low = nullptr,
                              double* high = nullptr);
