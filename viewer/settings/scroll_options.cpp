/*
 * Moves the paging preferences between one shared object and a control section, and derives from
 * them whether paging is fast and how far the mouse travels per image. Load overwrites members
 * from the keys it finds, Save writes them back, and the queries compute from the current members
 * on each call. No lock guards the members.
 */
#include "viewer/settings/scroll_options.h"

#include "viewer/foundation/control_section.h"

namespace {

constexpr double kSeriesDistances[] = {10.0, 5.0, 1.0};
constexpr double kOtherDistances[] = {20.0, 10.0, 5.0};

// The ratio is clamped to 0..2 before indexing, so a stored 7 reads entry 2 (1.0 in series views)
// and -3 reads entry 0 (10.0).
double Entry(const double (&table)[3], int ratio, double fallback) {
  const double value = table[ratio < 0 ? 0 : ratio > 2 ? 2 : ratio];
  return value > 0 ? value : fallback;
}

}  // namespace

CScrollOptions& GetScrollOptions() {
  static CScrollOptions options;
  return options;
}

void CScrollOptions::Load(CControlSectionModel& s) {
  if (s.NodeExsist(L"Sensitivity Type")) {
    sensitivityType = s.GetIntData(L"Sensitivity Type");
    // Ultrafast is restored only beside a stored type of 0; with type 1 the member keeps its
    // value, although Save writes the key either way.
    if (sensitivityType == 0 && s.NodeExsist(L"Scroll Ultrafast"))
      ultrafast = s.GetBoolData(L"Scroll Ultrafast");
  }
  if (s.NodeExsist(L"Sensitivity Ratio")) sensitivityRatio = s.GetIntData(L"Sensitivity Ratio");
  if (s.NodeExsist(L"Maintain Speed")) maintainSpeed = s.GetBoolData(L"Maintain Speed");
  if (s.NodeExsist(L"Scrolling Direction"))
    scrollingDirection = s.GetBoolData(L"Scrolling Direction") ? 1 : 0;
  if (s.NodeExsist(L"Limit Memory")) {
    limitMemory = s.GetBoolData(L"Limit Memory") ? 1 : 0;
    if (s.NodeExsist(L"Max Memory")) maxMemory = s.GetIntData(L"Max Memory");
    // Within this block a missing Percentage gives 0, so Max Memory then counts as megabytes, not
    // as the percentage the member starts with.
    percentage = s.NodeExsist(L"Percentage") && s.GetBoolData(L"Percentage") ? 1 : 0;
  }
  doubleClickMaximization = s.NodeExsist(L"Double Click Maximization")
                                ? s.GetBoolData(L"Double Click Maximization")
                                : true;
  autoScrollState = s.GetBoolData(L"Auto Scroll State", false);
  loopScroll = s.GetBoolData(L"Loop Scroll", false);
}

void CScrollOptions::Save(CControlSectionModel& s) const {
  s.AddEntry(L"Sensitivity Type", sensitivityType);
  s.AddEntry(L"Scroll Ultrafast", ultrafast ? 1 : 0);
  s.AddEntry(L"Sensitivity Ratio", sensitivityRatio);
  s.AddEntry(L"Maintain Speed", maintainSpeed ? 1 : 0);
  s.AddEntry(L"Scrolling Direction", scrollingDirection);
  s.AddEntry(L"Limit Memory", limitMemory);
  s.AddEntry(L"Max Memory", maxMemory);
  s.AddEntry(L"Percentage", percentage);
  s.AddEntry(L"Double Click Maximization", doubleClickMaximization ? 1 : 0);
  s.AddEntry(L"Auto Scroll State", autoScrollState ? 1 : 0);
  s.AddEntry(L"Loop Scroll", loopScroll ? 1 : 0);
}

bool CScrollOptions::IsFastPaging() const {
  // Type 1 is fast whatever the switches say; ultrafast counts only with type 0.
  if (sensitivityType == 1) return true;
  if (sensitivityType == 0 && ultrafast) return true;
  return maintainSpeed;
}

double CScrollOptions::SeriesPagingDistance() const {
  return Entry(kSeriesDistances, sensitivityRatio, 10.0);
}

double CScrollOptions::OtherPagingDistance() const {
  return Entry(kOtherDistances, sensitivityRatio, 20.0);
}
