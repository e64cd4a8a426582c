// Choosing which referenced hanging protocols fit the open studies and the monitors, in
// preference order.
#pragma once

#include <string>
#include <vector>

#include "viewer/layouts/monitor_assignment.h"

class CHangingProtocol;

// One study slot: whether a study is there and its modality codes.
struct SStudyDescriptor {
  bool present = false;
  std::vector<std::wstring> codes;
};

// What the layout's owner study allows.
struct SOwnerRights {
  bool hasOwner = false;
  bool cardiologyReview = false;  // "IC_2DCardiologyReview_Enable"
  bool sonavek = false;           // "Sonavek_Enable"
  bool echoStudy = false;         // passes the echo-study check
};

// The monitor-fit group of a protocol: 0 = A (exact, in order), 1 = B (same count, every group
// finds an area), 2 = C (as many areas as groups, descriptors), 3 = none.
int MonitorFitGroup(const CHangingProtocol& protocol, const SMonitorSetup& setup);

// Indices of referenced protocols in preference order.
std::vector<int> ChooseProtocols(const std::vector<CHangingProtocol>& protocols,
                                 const std::wstring& currentName, const SStudyDescriptor (&studies)[3],
                                 const SMonitorSetup& setup, const SOwnerRights& rights);

// Picks a position in the candidate list; clears the preferred flags as it goes.
int PickProtocolPosition(std::vector<CHangingProtocol>& protocols, const std::vector<int>& candidates,
                         bool cardiologyReview);

// Removes, keeping the order, every index whose protocol's preferred flag is clear.
void KeepPreferredProtocols(const std::vector<CHangingProtocol>& protocols, std::vector<int>& indices);

// The modality codes of a study's modality text (the mapped modality when there is one).
std::vector<std::wstring> ModalityCodes(const std::wstring& modalityText);
