/*
 * Holds a preset's values apart from the preset while they are edited. LoadFromPreset copies them
 * in and builds the text rows, ApplyEdit changes one row and the values behind it, and
 * StoreToPreset copies everything back. The shown modality decides both which rows exist and what
 * a row index means, so BuildRows and ApplyEdit must agree on it.
 */
#include "viewer/editors/gl_working_copy.h"

#include <cmath>

#include "viewer/editors/filter_editors.h"
#include "viewer/model/number_text.h"
#include "viewer/model/palette.h"

std::wstring FormatDecimal1(double value) { return FormatFixed(value, 1); }

void CGLWorkingCopy::LoadFromPreset(const SPalette& preset) {
  name = preset.GetName();
  const bool automatic = preset.kind == SPalette::AUTOMATIC;
  shownModality = automatic && preset.automaticKind == 1 ? 0 : preset.modality;
  low = preset.GetLow();
  high = preset.GetHigh();
  automaticScope = preset.automaticKind;
  for (int i = 0; i < 4; ++i) trim[i] = preset.trim.values[i];
  beta = preset.tuneExpand;
  alpha = preset.tuneShift;
  roiLeft = preset.roiLeft;
  roiRight = preset.roiRight;
  roiTop = preset.roiTop;
  roiBottom = preset.roiBottom;
  // A negative beta is a mark, not a scale; StoreToPreset writes it back as -1 whatever its size
  // was.
  pixelRange = preset.tuneExpand < 0;
  key = *preset.GetIdentity();
  hasKey = true;
  BuildRows();
}

void CGLWorkingCopy::BuildRows() {
  rows.clear();
  switch (shownModality) {
    case 0:
      rows = {{L"Head brightness", FormatDecimal1(trim[0])},
              {L"Tail brightness", FormatDecimal1(trim[1])},
              {L"Head volume", FormatDecimal1(trim[2])},
              {L"Tail volume", FormatDecimal1(trim[3])}};
      break;
    case 3:
      rows = {{L"Low", FormatDecimal1(low)}, {L"High", FormatDecimal1(high)}};
      break;
    case 6:
      rows = {{L"Min", FormatDecimal1(low)}, {L"Max", FormatDecimal1(high)}};
      break;
    case 1:
    case 2:
    case 4:
    case 5:
      // A window from -160 to 240 is shown as "40.0" and "400.0".
      rows = {{L"Center", FormatDecimal1((low + high) / 2)}, {L"Width", FormatDecimal1(high - low)}};
      break;
    default:
      break;
  }
}

void CGLWorkingCopy::StoreToPreset(SPalette& preset) const {
  preset.kind = shownModality != 0 ? SPalette::MANUAL : SPalette::AUTOMATIC;
  preset.SetWindow(low, high);
  preset.automaticKind = automaticScope;
  for (int i = 0; i < 4; ++i) preset.trim.values[i] = trim[i];
  preset.modality = shownModality;
  preset.tuneExpand = pixelRange ? -1.0 : beta;
  preset.tuneShift = alpha;
  preset.roiLeft = roiLeft;
  preset.roiRight = roiRight;
  preset.roiTop = roiTop;
  preset.roiBottom = roiBottom;
  // A copy that was never loaded has no key, and the preset then keeps its own.
  if (hasKey) preset.CopyIdentity(key);
  preset.SetName(name.c_str());
}

// The row keeps the typed text even when it is not a number, so a half-typed entry stays visible
// while the values remain as they were. The other rows need no rebuilding, since each edit leaves
// their values alone.
bool CGLWorkingCopy::ApplyEdit(int row, const std::wstring& text, std::wstring* writeBack) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return false;
  rows[static_cast<std::size_t>(row)].value = text;
  double value = 0;
  if (!ReadNumber(text, value)) return false;
  switch (shownModality) {
    case 0: {
      if (row > 3) return false;
      // Narrowed to float before both the comparison and the store, so typing the same number
      // again reports no change.
      const double single = static_cast<float>(value);
      const bool changed = single != trim[row];
      trim[row] = single;
      return changed;
    }
    case 3:
    case 6: {
      // The sign is turned before the comparison: "-5" over a stored 5 reports no change, yet the
      // field still gets "5.0" written back.
      if (shownModality == 6 && value < 0) {
        value = -value;
        const std::wstring positive = FormatDecimal1(value);
        rows[static_cast<std::size_t>(row)].value = positive;
        if (writeBack) *writeBack = positive;
      }
      double& target = row == 0 ? low : high;
      const bool changed = value != target;
      target = value;
      return changed;
    }
    case 1:
    case 2:
    case 4:
    case 5: {
      const double oldLow = low, oldHigh = high;
      // A new width keeps the centre: 0 to 100 with the width 200 becomes -50 to 150.
      if (row == 1) {
        const double centre = (low + high) / 2;
        low = centre - value / 2;
        high = centre + value / 2;
        return low != oldLow || high != oldHigh;
      }
      // A new centre keeps the width and moves both ends equally: 0 to 100 with the centre 70
      // becomes 20 to 120.
      const double half = (high - low) / 2;
      low = value - half;
      high = value + half;
      return std::fabs(low - oldLow) > 0.5 || std::fabs(high - oldHigh) > 0.5;
    }
    default:
      return false;
  }
}
