/*
 * Decides which stored presets a modality filter lists and sets up the start values of a new
 * preset. Both use modality code 0 for the automatic case.
 */
#include "viewer/editors/gl_preset_list.h"

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/model/modality.h"
#include "viewer/model/palette.h"

bool PresetListedUnder(int modalityFilter, const std::wstring& modalityText) {
  const int code = StringToModality(modalityText.c_str());
  if (modalityFilter == 0) return plat::EqualNoCase(modalityText, L"AUTO") || code == 0;
  return code == modalityFilter;
}

std::wstring PresetModalityText(int modality) {
  if (modality == 0) return L"AUTO";
  // A code without an abbreviation gives an empty text instead of building a string from null.
  const wchar_t* text = ModalityToString(modality);
  return text ? text : L"";
}

void MakeNewPreset(int modalityFilter, int suvUnit, SPalette& preset) {
  if (modalityFilter == 0) {
    preset.ResetToAuto();
  } else {
    preset.SetManual();
    const double high = modalityFilter == 3 ? 256 : modalityFilter == 6 ? 10 : 255;
    preset.SetWindow(0, high);
    if (modalityFilter == 6) preset.SetSuvUnit(suvUnit);
  }
  preset.modality = modalityFilter;
  // Filter 0 gives "New AUTO scheme". The SUV unit is used for filter 6 alone.
  const std::wstring name =
      plat::Format(L"New %s scheme", PresetModalityText(modalityFilter).c_str());
  preset.SetName(name.c_str());
}
