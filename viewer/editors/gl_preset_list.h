// The window/level preset editor's rules for its list and its new presets: which stored presets
// a modality filter lists, and the preset New makes for a filter.
#pragma once

#include <string>

class SPalette;

// Under the filter 0 (Auto): the modality texts "AUTO" (any case) and those that name no
// known modality; under another filter: the texts whose modality code is the filter.
bool PresetListedUnder(int modalityFilter, const std::wstring& modalityText);
// The modality text of a preset's list entry: its abbreviation, "AUTO" for modality 0.
std::wstring PresetModalityText(int modality);
// New: for filter 0 an automatic preset, otherwise a manual one from 0 to 255 (256 for NM; 10
// for PT with the SUV unit); the filter as modality, named "New %s scheme" with the modality
// text.
void MakeNewPreset(int modalityFilter, int suvUnit, SPalette& preset);
