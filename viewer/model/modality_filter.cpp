/*
 * Holds rules built from configuration sections and gives a study the target modality of the first
 * rule that fits. AddRule, Apply, GetRules and Clear share the rule list under one lock. Matching
 * compares the study's modality first and then asks it for the attribute of each condition, all of
 * which must hold. Rules stay in the order they were added, so an earlier one wins over a later
 * one.
 */
#include "viewer/model/modality_filter.h"

#include <algorithm>
#include <mutex>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_section.h"

namespace {

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = plat::ToUpper(c);
  return s;
}

std::wstring Trimmed(const std::wstring& s) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::wstring AttributeOf(const CModalityFilterModel& study, const std::wstring& key) {
  // Keys are compared exactly; one in another case goes to GetFilterValue like any other key.
  if (key == L"STUDY_DESC") return study.GetStudyDescription();
  if (key == L"BODY_PART") return study.GetAnatomicRegion();
  if (key == L"MANUFACTURER") return study.GetScannerManufacturer();
  if (key == L"MODEL") return study.GetScannerModel();
  return study.GetFilterValue(key);
}

bool ConditionMatches(const std::wstring& value, const std::wstring& patterns) {
  std::vector<std::wstring> list;
  std::size_t start = 0;
  while (start <= patterns.size()) {
    std::size_t end = patterns.find(L';', start);
    if (end == std::wstring::npos) end = patterns.size();
    if (end > start) list.push_back(patterns.substr(start, end - start));
    start = end + 1;
  }
  // Empty pieces were dropped above, so a pattern text such as "" or ";;" sets no condition and
  // accepts any value.
  if (list.empty()) return true;
  const std::wstring upper = Upper(value);
  // The patterns are alternatives, searched as substrings in any case: "CHEST;(EMPTY)" accepts
  // "Chest CT" and also an empty value. A pattern of blanks trims to nothing, which every value
  // contains.
  for (const auto& p : list) {
    const std::wstring pattern = Trimmed(Upper(p));
    if (pattern == L"(EMPTY)") {
      if (upper.empty()) return true;
    } else if (upper.find(pattern) != std::wstring::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CModalityFilter::AddRule(CControlSectionModel& section) {
  CLock lock(&m_lock);
  SRule rule;
  rule.source = section.GetData(L"SOURCE_MODALITY").value_or(L"");
  rule.target = section.GetData(L"TARGET_MODALITY").value_or(L"");
  const int count = section.GetCount();
  for (int i = 0; i < count; ++i) {
    const std::wstring key = section.GetKey(i).value_or(L"");
    if (plat::EqualNoCase(key, L"SOURCE_MODALITY") || plat::EqualNoCase(key, L"TARGET_MODALITY"))
      continue;
    const bool known = std::any_of(rule.conditions.begin(), rule.conditions.end(),
                                   [&](const auto& c) { return c.first == key; });
    if (!known) rule.conditions.emplace_back(key, section.GetData(i).value_or(L""));
  }
  // Sorting lets the comparison below find a duplicate whose section lists the same conditions in
  // another order. It also sets the order in which Matches tests them.
  std::sort(rule.conditions.begin(), rule.conditions.end());
  for (const auto& held : m_rules)
    if (held.target == rule.target && held.source == rule.source &&
        held.conditions == rule.conditions)
      return;
  m_rules.push_back(std::move(rule));
}

bool CModalityFilter::Matches(const SRule& rule, const CModalityFilterModel& study) {
  // Unlike the patterns, the modality must be equal character for character.
  if (study.GetModality() != rule.source) return false;
  for (const auto& [key, patterns] : rule.conditions)
    if (!ConditionMatches(AttributeOf(study, key), patterns)) return false;
  return true;
}

bool CModalityFilter::Apply(const CModalityFilterModel* study, std::wstring& target) {
  if (!study) return false;
  CLock lock(&m_lock);
  for (const auto& rule : m_rules) {
    if (!Matches(rule, *study)) continue;
    target = rule.target;
    DebugTrace(L"Modality filter applied: from %ls to %ls\n", study->GetModality().c_str(),
               target.c_str());
    return true;
  }
  return false;
}

std::vector<CModalityFilter::SRule> CModalityFilter::GetRules() {
  CLock lock(&m_lock);
  // The copy is made while the lock is held, so the caller can walk it while the rules change.
  return m_rules;
}

void CModalityFilter::Clear() {
  CLock lock(&m_lock);
  m_rules.clear();
}

CModalityFilter* GetModalityFilter() {
  static CModalityFilter* const filter = new CModalityFilter();  // kept until exit
  return filter;
}
