// The process-wide modality filter: rules from the start-up reply's "MODALITY FILTER" sections
// that make a study of one modality, matching further attribute patterns, count as another.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "viewer/foundation/sync.h"

class CControlSectionModel;

// The study side of the filter (the study record answers it).
class CModalityFilterModel {
 public:
  virtual std::wstring GetStudyDescription() const = 0;
  virtual std::wstring GetModality() const = 0;
  virtual std::wstring GetAnatomicRegion() const = 0;
  virtual std::wstring GetScannerModel() const = 0;
  virtual std::wstring GetScannerManufacturer() const = 0;
  // Any study attribute; empty when absent.
  virtual std::wstring GetFilterValue(const std::wstring& key) const = 0;

 protected:
  ~CModalityFilterModel() = default;
};

class CModalityFilter {
 public:
  struct SRule {
    std::wstring source;
    std::wstring target;
    // Key and pattern list, in the section's order; a repeated key keeps its first value.
    std::vector<std::pair<std::wstring, std::wstring>> conditions;
  };

  // "SOURCE_MODALITY", "TARGET_MODALITY" and the conditions; a rule equal to one held is
  // dropped.
  void AddRule(CControlSectionModel& section);
  // The target of the first matching rule; false (target untouched) when none matches.
  bool Apply(const CModalityFilterModel* study, std::wstring& target);
  std::vector<SRule> GetRules();
  void Clear();

 private:
  static bool Matches(const SRule& rule, const CModalityFilterModel& study);

  CSync m_lock;
  std::vector<SRule> m_rules;
};

// The process-wide filter, made on the first call.
CModalityFilter* GetModalityFilter();
