// The rows of the apply-hanging-protocol dialog: one per protocol of the application's list,
// with the studies it places and their modalities, sorted by Studies, Name, Modalities.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What a row needs of one hanging protocol: its name and, for the primary study and the two
// comparison studies, whether it places the study and the study's modality codes.
struct SHangingProtocolSummary {
  std::wstring name;
  bool places[3] = {false, false, false};
  std::vector<int> modalities[3];
};

struct SApplyHpRow {
  int protocolIndex = -1;
  std::wstring name;
  std::wstring studies;
  std::wstring modalities;
};

// The modality name of a code; empty when the code has none.
using ModalityNameFunc = std::function<std::wstring(int code)>;

// Rows in sorted order (character codes compared, Studies first, then Name, then Modalities).
std::vector<SApplyHpRow> BuildApplyHpRows(const std::vector<SHangingProtocolSummary>& protocols,
                                          const ModalityNameFunc& modalityName);
