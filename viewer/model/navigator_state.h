// The navigator's persisted display state, as its holders (the navigator options, hanging
// protocols, study layouts) reach it: first cut, the state's own keys are not read or written
// yet; the two operations answer false only without a section.
#pragma once

class CControlSectionModel;

class CNavigatorState {
 public:
  virtual ~CNavigatorState() = default;
  bool LoadOptions(CControlSectionModel* section) { return section != nullptr; }
  bool SaveOptions(CControlSectionModel* section) const { return section != nullptr; }
};
