/*
 * Chooses and runs the automatic start of a bookmark. The factory checks that a suitable bookmark
 * exists and returns a launcher, which queries the study again when launched. Both read the
 * preference source registered through SetAutoLaunchSettings, which is held but not owned.
 */
#include "viewer/ui/bookmark_launch.h"

#include "platform/base/text.h"

namespace {

IAutoLaunchSettings* g_settings = nullptr;

// Without registered settings the answer is 2, so the factory creates no launcher by preference.
int Preference() {
  return g_settings ? g_settings->GetAutoLaunchSetting() : 2;
}

std::wstring SessionUser() {
  return g_settings ? g_settings->GetSessionUserName() : std::wstring();
}

void ApplyFirst(const std::vector<IBookmark*>& list, IBookmarkApplier* applier) {
  if (!list.empty() && list.front() && applier) applier->ApplyBookmark(list.front(), 0);
}

}  // namespace

void SetAutoLaunchSettings(IAutoLaunchSettings* settings) {
  g_settings = settings;
}
IAutoLaunchSettings* GetAutoLaunchSettings() {
  return g_settings;
}

// Collects into a separate vector first, then replaces the caller's list with the matches in their
// original order, skipping null entries.
int IBookmarkEnvelopeModel::GetUserBookmarks(const std::wstring& user, std::vector<IBookmark*>& list) {
  std::vector<IBookmark*> all;
  GetBookmarks(all);
  list.clear();
  for (IBookmark* b : all)
    if (b && plat::EqualNoCase(b->GetOwner(), user)) list.push_back(b);
  return static_cast<int>(list.size());
}

void AutoLaunchCDP::Launch(IBookmarkApplier* applier) {
  if (IBookmark* cdp = m_study ? m_study->GetConferenceDisplay() : nullptr)
    if (applier) applier->ApplyBookmark(cdp, 0);
}

void AutoLaunchStudyBookmark::Launch(IBookmarkApplier* applier) {
  std::vector<IBookmark*> list;
  if (m_study) m_study->GetBookmarks(list);
  ApplyFirst(list, applier);
}

void AutoLaunchUserBookmark::Launch(IBookmarkApplier* applier) {
  std::vector<IBookmark*> list;
  if (m_study) m_study->GetUserBookmarks(SessionUser(), list);
  ApplyFirst(list, applier);
}

// A requested conference display wins over the preference; if the study has none, the preference
// decides. The launcher keeps the study pointer, so the study must outlive it.
IAutoLauncher* AutoLaunchFactory::CreateLauncher(IBookmarkEnvelopeModel* study,
                                                 bool conferenceDisplay) {
  if (!study) return nullptr;
  if (conferenceDisplay && study->GetConferenceDisplay()) return new AutoLaunchCDP(study);
  std::vector<IBookmark*> list;
  switch (Preference()) {
    case 0:
      return study->GetBookmarks(list) > 0 ? new AutoLaunchStudyBookmark(study) : nullptr;
    case 1:
      return study->GetUserBookmarks(SessionUser(), list) > 0 ? new AutoLaunchUserBookmark(study)
                                                               : nullptr;
    default:
      return nullptr;
  }
}
