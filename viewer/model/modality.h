// Modality codes: the DICOM Modality attribute as a small integer, the table of abbreviations,
// modality lists, the SOP class of an image the viewer creates, and the text form of the
// per-modality proportional window preset.
#pragma once

#include <map>
#include <string>
#include <vector>

enum ModalityCode : int {
  MODALITY_OT = 0,  // the catch-all, not an image
  MODALITY_CT = 1,
  MODALITY_MR = 2,
  MODALITY_NM = 3,
  MODALITY_US = 4,
  MODALITY_CR = 5,
  MODALITY_PT = 6,
  MODALITY_XA = 7,
  MODALITY_OT_IMAGE = 8,
  MODALITY_BI = 9,
  MODALITY_CD = 10,
  MODALITY_DD = 11,
  MODALITY_ES = 12,
  MODALITY_LS = 13,
  MODALITY_MA = 14,
  MODALITY_MS = 15,
  MODALITY_RG = 16,
  MODALITY_ST = 17,
  MODALITY_TG = 18,
  MODALITY_RF = 19,
  MODALITY_RTIMAGE = 20,
  MODALITY_RTDOSE = 21,
  MODALITY_RTSTRUCT = 22,
  MODALITY_RTPLAN = 23,
  MODALITY_RTRECORD = 24,
  MODALITY_HC = 25,
  MODALITY_DX = 26,
  MODALITY_MG = 27,
  MODALITY_IO = 28,
  MODALITY_PX = 29,
  MODALITY_GM = 30,
  MODALITY_SM = 31,
  MODALITY_XC = 32,
  MODALITY_PR = 33,
  MODALITY_AU = 34,
  MODALITY_ECG = 35,
  MODALITY_EPS = 36,
  MODALITY_HD = 37,
  MODALITY_SR = 38,
  MODALITY_IV = 39,
  MODALITY_IVOCT = 40,
  MODALITY_IVUS = 41,
  MODALITY_DG = 42,
  MODALITY_OP = 43,
  MODALITY_SMR = 44,
  MODALITY_OCT = 45,
  MODALITY_OPR = 46,
  MODALITY_OPV = 47,
  MODALITY_OPM = 48,
  MODALITY_KO = 49,
  MODALITY_SEG = 50,
  MODALITY_REG = 51,
  MODALITY_CT_PT = 52,
};

// One row of the modality table.
struct SModalityRow {
  int code;
  const wchar_t* abbreviation;
  bool image;
};
// The 53 rows, codes 0 to 52 in order.
const std::vector<SModalityRow>& ModalityTable();

// One row of the SOP class table.
struct SSopClassRow {
  const wchar_t* modality;
  bool multiFrame;
  const wchar_t* sopClassUid;
};
// The 43 rows, multi-frame first within each pair.
const std::vector<SSopClassRow>& SopClassTable();

// The abbreviation of the code; null outside the table.
const wchar_t* ModalityToString(int code);
// The abbreviation only for an image modality; null otherwise.
const wchar_t* ImageModalityToString(int code);
// The code of an abbreviation (any case); 0 for null or unknown text. takeFirstPart cuts the
// text before the first ",", ";" or "-" unless that is its first character; skipCatchAll
// passes over the row of code 0, so that "OT" gives 8.
int StringToModality(const wchar_t* text, bool takeFirstPart = false, bool skipCatchAll = false);
// One code per token (trimmed; unknown ones 0); the separators default to ",;-".
std::vector<int> ParseModalityList(const wchar_t* text, bool skipCatchAll = false,
                                   const wchar_t* separators = nullptr);
// The code of the last token of a ",;-" list that names a modality; 0 when none does.
int MainModalityOfList(const wchar_t* text);
// The SOP class UID the viewer gives an image of the modality; empty when there is none.
std::wstring ModalityToSopClassUid(int code, bool multiFrame);

// The proportional window preset: "%s:%d;" per entry in ascending code order.
std::wstring ProportionalWindowText(const std::map<int, int>& presets);
// Empties the map and reads the entries; the first entry of a code wins.
void ParseProportionalWindowText(const wchar_t* text, std::map<int, int>& presets);
