// The auto-launch preference table: which launcher comes, and what it applies.
#include <gtest/gtest.h>

#include <memory>

#include "viewer/ui/bookmark_launch.h"

namespace {

class Bookmark : public IBookmark {
 public:
  explicit Bookmark(std::wstring o) : owner(std::move(o)) {}
  std::wstring owner;
  std::wstring GetOwner() override { return owner; }
};

// Study double with public fields, so a test can change the lists between creating a launcher and
// running it. It holds plain pointers and owns none of the bookmarks.
class Study : public IBookmarkEnvelopeModel {
 public:
  std::vector<Bookmark*> bookmarks;
  Bookmark* cdp = nullptr;
  int GetBookmarks(std::vector<IBookmark*>& list) override {
    // Replaces whatever the caller's vector held and converts each pointer to the interface type,
    // which a plain vector assignment could not do.
    list.assign(bookmarks.begin(), bookmarks.end());
    return static_cast<int>(list.size());
  }
  IBookmark* GetConferenceDisplay() override { return cdp; }
};

class Settings : public IAutoLaunchSettings {
 public:
  int setting = 2;
  int GetAutoLaunchSetting() override { return setting; }
  // Differs from the own bookmark's owner "DR.LEE" in letter case alone, so the row for preference
  // 1 passes only if the comparison ignores case.
  std::wstring GetSessionUserName() override { return L"Dr.Lee"; }
};

// Records the applied pointers in order, which lets a test check both how often and with which
// bookmark a launcher called back.
class Applier : public IBookmarkApplier {
 public:
  std::vector<IBookmark*> applied;
  void ApplyBookmark(IBookmark* b, int flags) override {
    EXPECT_EQ(flags, 0);
    applied.push_back(b);
  }
};

TEST(UiBookmarkLaunch, PreferenceTable) {
  Bookmark other(L"ann"), own(L"DR.LEE"), conference(L"board");
  struct Case {
    const char* name;
    int setting;
    bool askCdp, hasCdp;
    std::vector<Bookmark*> bookmarks;
    IBookmark* applied;  // null: no launcher
  } cases[] = {
      {"study bookmark", 0, false, false, {&other, &own}, &other},
      {"own bookmark, owner in another case", 1, false, false, {&other, &own}, &own},
      {"own bookmark, none of the user's", 1, false, false, {&other}, nullptr},
      {"no bookmark preference", 2, false, false, {&other, &own}, nullptr},
      {"unknown preference", 7, false, false, {&other}, nullptr},
      {"conference display first", 0, true, true, {&other}, &conference},
      {"conference display with preference 2", 2, true, true, {&other}, &conference},
      {"conference display asked, none there", 0, true, false, {&other}, &other},
      {"conference display present, not asked", 2, false, true, {&other}, nullptr},
      {"no bookmarks", 0, false, false, {}, nullptr},
  };
  Settings settings;
  // Hands over the address of a local object, so the null at the end of the test has to come
  // before that object goes.
  SetAutoLaunchSettings(&settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.setting = c.setting;
    Study study;
    study.bookmarks = c.bookmarks;
    study.cdp = c.hasCdp ? &conference : nullptr;
    AutoLaunchFactory factory;
    // The factory hands back a raw pointer and the unique_ptr takes ownership, so each row's
    // launcher is deleted before the Study it refers to.
    std::unique_ptr<IAutoLauncher> launcher(factory.CreateLauncher(&study, c.askCdp));
    if (!c.applied) {
      EXPECT_EQ(launcher, nullptr);
      continue;
    }
    ASSERT_NE(launcher, nullptr);
    EXPECT_EQ(launcher->GetBookmarkSource(), &study);
    Applier applier;
    launcher->Launch(&applier);
    ASSERT_EQ(applier.applied.size(), 1u);
    EXPECT_EQ(applier.applied[0], c.applied);
  }
  SetAutoLaunchSettings(nullptr);
}

TEST(UiBookmarkLaunch, ListsAreReadAgainAtLaunch) {
  Settings settings;
  settings.setting = 0;
  SetAutoLaunchSettings(&settings);
  Bookmark first(L"ann"), later(L"bob");
  Study study;
  study.bookmarks = {&first};
  AutoLaunchFactory factory;
  std::unique_ptr<IAutoLauncher> launcher(factory.CreateLauncher(&study, false));
  ASSERT_NE(launcher, nullptr);
  // The new bookmark goes in front of the one seen at creation. Preference 0 takes the first
  // entry, so a launcher that had kept its choice would apply "ann" instead of "bob".
  study.bookmarks = {&later, &first};
  Applier applier;
  launcher->Launch(&applier);
  ASSERT_EQ(applier.applied.size(), 1u);
  EXPECT_EQ(applier.applied[0], &later);
  study.bookmarks.clear();
  launcher->Launch(&applier);
  EXPECT_EQ(applier.applied.size(), 1u) << "an empty list applies nothing";
  // Without a model there is no launcher, even when the conference display is asked for.
  EXPECT_EQ(factory.CreateLauncher(nullptr, true), nullptr);
  SetAutoLaunchSettings(nullptr);
}

}  // namespace
