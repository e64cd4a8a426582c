/*
 * Translates the graphics records' enumeration values to their stored names and back by a linear
 * search through small constant tables. Two templates do the lookups and the public functions bind
 * them to one table, while the unit type and the writing of graffity types follow rules of their
 * own. The tables never change, so the calls need no order and no lock.
 */
#include "viewer/model/graffity_names.h"

#include <cwctype>
#include <iterator>

namespace {

// Value 6 has no entry, so it is written as "emNormal" and reads back as 0.
constexpr SGraffityNameEntry kEditModes[] = {
    {0, L"emNormal"},           {1, L"emMode2"},           {2, L"emOB"},
    {3, L"emSUV"},              {4, L"emAnchorMeasurement"}, {5, L"emNotInterpolated"},
    {7, L"emFillText"},         {8, L"emPrimarySpineLabel"}, {9, L"emSecondarySpineLabel"}};
constexpr SGraffityNameEntry kShapes[] = {
    {0, L"esUnknown"}, {1, L"esLine"},     {2, L"esRect"},           {3, L"esEllipse"},
    {4, L"esPoint"},   {5, L"esText"},     {6, L"esArrow"},          {7, L"esCrossRefNumber"},
    {8, L"esAngle"},   {9, L"esFreehand"}, {10, L"esPolyline"},      {11, L"esPolygon"},
    {12, L"esCTR"}};
constexpr SGraffityNameEntry kTypes[] = {
    {0, L"etUnknown"},   {1, L"etLocalMes"},  {2, L"etLabel"},
    {3, L"etInfo"},      {4, L"etGLRoiRect"}, {5, L"etSpineLabel"},
    {6, L"et3dAnchor"},  {7, L"et3dAnchorMeasurement"}, {8, L"etDisplayOnly"},
    {9, L"etShutter"}};
constexpr SGraffityNameEntry kCalcTypes[] = {
    {0, L"SUVNone"}, {1, L"Uptake"}, {2, L"SUVbw"}, {3, L"SUVbsa"}, {4, L"SUVlbm"}};
constexpr SGraffityNameEntry kUnitTypes[] = {{0, L"euSlice"}, {1, L"euMm"}};
constexpr SGraffityNameEntry kVoiDirections[] = {
    {0, L"voiForward"}, {1, L"voiBackward"}, {2, L"voiSymetric"}};

// std::size needs the array itself, so the entry count is taken here, before the table is passed
// on as a plain pointer.
#define ZOR_TABLE(name, t) {name, t, static_cast<int>(std::size(t))}
constexpr SGraffityNameTable kTables[] = {
    ZOR_TABLE(L"edit mode", kEditModes),       ZOR_TABLE(L"shape", kShapes),
    ZOR_TABLE(L"type", kTypes),                ZOR_TABLE(L"SUV calculation type", kCalcTypes),
    ZOR_TABLE(L"SUV unit type", kUnitTypes),   ZOR_TABLE(L"SUV VOI direction", kVoiDirections)};
#undef ZOR_TABLE

// A value the table lacks gets the first entry's name, so the entry for 0 must stay first:
// ShapeName(99) gives "esUnknown".
template <std::size_t N>
const wchar_t* NameOf(const SGraffityNameEntry (&table)[N], int value) {
  for (const SGraffityNameEntry& e : table)
    if (e.value == value) return e.name;
  return table[0].name;
}

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  // Both texts must end together, so "esLin" does not match "esLine".
  return i == a.size() && !b[i];
}

// An empty or unlisted name gives 0, the value of the entry NameOf falls back to.
template <std::size_t N>
int ValueOf(const SGraffityNameEntry (&table)[N], const std::wstring& name) {
  if (name.empty()) return 0;
  for (const SGraffityNameEntry& e : table)
    if (EqualNoCase(name, e.name)) return e.value;
  return 0;
}

}  // namespace

const SGraffityNameTable* GraffityNameTables(int* count) {
  if (count) *count = static_cast<int>(std::size(kTables));
  return kTables;
}

const wchar_t* EditModeName(int value) { return NameOf(kEditModes, value); }
int EditModeFromName(const std::wstring& name) { return ValueOf(kEditModes, name); }
const wchar_t* ShapeName(int value) { return NameOf(kShapes, value); }
int ShapeFromName(const std::wstring& name) { return ValueOf(kShapes, name); }

// The names of 8 and 9 are still in the table for reading, so "etShutter" reads as 9 although 9 is
// written as "etUnknown".
const wchar_t* GraffityTypeName(int value) {
  return value >= 1 && value <= 7 ? NameOf(kTypes, value) : kTypes[0].name;
}
int GraffityTypeFromName(const std::wstring& name) { return ValueOf(kTypes, name); }

const wchar_t* SUVCalcTypeName(int value) { return NameOf(kCalcTypes, value); }
int SUVCalcTypeFromName(const std::wstring& name) { return ValueOf(kCalcTypes, name); }

const wchar_t* SUVUnitTypeName(int value) {
  return value == 0 ? kUnitTypes[0].name : kUnitTypes[1].name;
}
// Unlike the other readers, this one gives 1, not 0, for an empty or unknown name.
int SUVUnitTypeFromName(const std::wstring& name) {
  return EqualNoCase(name, kUnitTypes[0].name) ? 0 : 1;
}

const wchar_t* VOIDirectionName(int value) { return NameOf(kVoiDirections, value); }
int VOIDirectionFromName(const std::wstring& name) { return ValueOf(kVoiDirections, name); }
