// The stored names of the graphics records' enumerations: edit mode, shape, type, and the SUV
// calculation, unit and volume-direction kinds. Names read back without regard to case.
#pragma once

#include <string>

// One enumeration's table: its values and names, in table order.
struct SGraffityNameEntry {
  int value;
  const wchar_t* name;
};
struct SGraffityNameTable {
  const wchar_t* enumeration;
  const SGraffityNameEntry* entries;
  int count;
};
// The six tables, for the code that lists them.
const SGraffityNameTable* GraffityNameTables(int* count);

const wchar_t* EditModeName(int value);
int EditModeFromName(const std::wstring& name);
const wchar_t* ShapeName(int value);
int ShapeFromName(const std::wstring& name);
// Only the types 1 to 7 are written by name; every other value as "etUnknown".
const wchar_t* GraffityTypeName(int value);
int GraffityTypeFromName(const std::wstring& name);
const wchar_t* SUVCalcTypeName(int value);
int SUVCalcTypeFromName(const std::wstring& name);
// 0 "euSlice", anything else "euMm"; only "euSlice" reads as 0.
const wchar_t* SUVUnitTypeName(int value);
int SUVUnitTypeFromName(const std::wstring& name);
const wchar_t* VOIDirectionName(int value);
int VOIDirectionFromName(const std::wstring& name);
