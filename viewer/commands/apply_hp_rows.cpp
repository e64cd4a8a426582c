/*
 * Turns the hanging protocols into display rows and sorts them. Each row keeps its protocol's
 * position in the input, which is the way back to the protocol once sorting has moved the row.
 */
#include "viewer/commands/apply_hp_rows.h"

#include <algorithm>
#include <tuple>

std::vector<SApplyHpRow> BuildApplyHpRows(const std::vector<SHangingProtocolSummary>& protocols,
                                          const ModalityNameFunc& modalityName) {
  static const wchar_t* const kStudies[] = {L"P", L"C1", L"C2"};
  std::vector<SApplyHpRow> rows;
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    const SHangingProtocolSummary& protocol = protocols[i];
    SApplyHpRow row;
    row.protocolIndex = static_cast<int>(i);
    row.name = protocol.name;
    for (int study = 0; study < 3; ++study) {
      if (!protocol.places[study]) continue;
      row.studies += kStudies[study];
      // The separator depends on the study's place, not on earlier text: P with CT and C2 with MR
      // give "CT;MR", while C2 alone gives ";MR".
      if (study > 0) row.modalities += L";";
      std::wstring names;
      for (int code : protocol.modalities[study]) {
        const std::wstring text = modalityName ? modalityName(code) : std::wstring();
        // A code without a name leaves no empty item between the commas.
        if (text.empty()) continue;
        if (!names.empty()) names += L",";
        names += text;
      }
      row.modalities += names;
    }
    rows.push_back(std::move(row));
  }
  // Rows equal in the three texts keep the order of the protocol list.
  std::stable_sort(rows.begin(), rows.end(), [](const SApplyHpRow& a, const SApplyHpRow& b) {
    return std::tie(a.studies, a.name, a.modalities) < std::tie(b.studies, b.name, b.modalities);
  });
  return rows;
}
