// The working copy of a window/level preset that the preset editor's pages show and edit:
// read from the preset, the table of named parameters built from it, the in-place edit of one
// parameter and the copy back into the preset.
#pragma once

#include <string>
#include <vector>

#include "viewer/core/serializable_resource.h"

class SPalette;

struct SGLParameterRow {
  std::wstring label;
  std::wstring value;  // "%.1lf"
};

class CGLWorkingCopy {
 public:
  // The preset's values; the shown modality is 0 for an automatic preset of scope 1 (each
  // image by itself), else its modality code; pixel range when its beta is negative. Then the
  // rows are built.
  void LoadFromPreset(const SPalette& preset);
  // 0 (automatic): the four head and tail values; 3 (NM) "Low", "High"; 6 (PT) "Min", "Max";
  // 1, 2, 4, 5 "Center", "Width"; other modalities none.
  void BuildRows();
  // Name, kind (manual unless the shown modality is 0), window, scope, head and tail values,
  // modality, beta (-1 with pixel range) and alpha, region of interest, resource key.
  void StoreToPreset(SPalette& preset) const;

  // The text typed into the value of a row becomes its value text and is read by the shown
  // modality and the row; true when a value the preset holds changed (a centre only when low
  // or high moved by more than 0.5). For PT a negative number is made positive and the text
  // to write back into the field is set.
  bool ApplyEdit(int row, const std::wstring& text, std::wstring* writeBack);

  std::wstring name;
  int shownModality = 0;
  std::vector<SGLParameterRow> rows;
  double low = 0, high = 0;
  int automaticScope = 0;
  double trim[4] = {0.05, 0.05, 0.05, 0.05};  // head brightness, tail brightness, head volume, tail volume
  double beta = 1.0, alpha = 0;
  double roiLeft = 0.25, roiRight = 0.75, roiTop = 0.25, roiBottom = 0.75;
  bool pixelRange = false;
  Config::SResourceId key;
  bool hasKey = false;
};

// A number with one decimal in the C locale ("%.1lf").
std::wstring FormatDecimal1(double value);
