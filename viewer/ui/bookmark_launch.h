// Bookmark auto-launch: which bookmark of the primary study, if any, is applied when the
// studies the viewer was started with have opened: the conference display when it is asked for
// and present, else by the user's preference the study's first bookmark (0) or the session
// user's first (1), else none. The study's bookmarks and the applier are narrow faces here.
#pragma once

#include <optional>
#include <string>
#include <vector>

class IBookmark {
 public:
  virtual ~IBookmark() = default;
  virtual std::wstring GetOwner() = 0;
  // What the bookmark dialogs show; a missing identifier or owner text is null.
  virtual std::optional<std::wstring> GetIdentifier() { return std::nullopt; }
  virtual std::optional<std::wstring> GetOwnerText() { return GetOwner(); }
  virtual std::wstring GetName() { return {}; }
  virtual std::wstring GetDate() { return {}; }
  virtual bool CanDelete() { return false; }
};

// The primary study's bookmarks.
class IBookmarkEnvelopeModel {
 public:
  virtual ~IBookmarkEnvelopeModel() = default;
  virtual int GetBookmarks(std::vector<IBookmark*>& list) = 0;
  // The bookmarks whose owner equals the user name without regard to case.
  virtual int GetUserBookmarks(const std::wstring& user, std::vector<IBookmark*>& list);
  // The conference-display bookmark, or null.
  virtual IBookmark* GetConferenceDisplay() = 0;
  // The bookmark applied now, or null.
  virtual IBookmark* GetCurrentBookmark() { return nullptr; }
  virtual bool DeleteBookmark(IBookmark*) { return false; }
};

class IBookmarkApplier {
 public:
  virtual ~IBookmarkApplier() = default;
  virtual void ApplyBookmark(IBookmark* bookmark, int flags) = 0;
};

// The preference "Auto Launch Bookmark Setting" and the session's user.
class IAutoLaunchSettings {
 public:
  virtual ~IAutoLaunchSettings() = default;
  // 0 the study's bookmark, 1 the user's own, 2 (also when the key is absent) none.
  virtual int GetAutoLaunchSetting() = 0;
  virtual std::wstring GetSessionUserName() = 0;
};
void SetAutoLaunchSettings(IAutoLaunchSettings* settings);
IAutoLaunchSettings* GetAutoLaunchSettings();

class IAutoLauncher {
 public:
  virtual ~IAutoLauncher() = default;
  virtual void Launch(IBookmarkApplier* applier) = 0;
  virtual IBookmarkEnvelopeModel* GetBookmarkSource() = 0;
};

class AutoLaunchCDP : public IAutoLauncher {
 public:
  explicit AutoLaunchCDP(IBookmarkEnvelopeModel* study) : m_study(study) {}
  void Launch(IBookmarkApplier* applier) override;
  IBookmarkEnvelopeModel* GetBookmarkSource() override { return m_study; }

 private:
  IBookmarkEnvelopeModel* m_study;
};

class AutoLaunchStudyBookmark : public IAutoLauncher {
 public:
  explicit AutoLaunchStudyBookmark(IBookmarkEnvelopeModel* study) : m_study(study) {}
  void Launch(IBookmarkApplier* applier) override;
  IBookmarkEnvelopeModel* GetBookmarkSource() override { return m_study; }

 private:
  IBookmarkEnvelopeModel* m_study;
};

class AutoLaunchUserBookmark : public IAutoLauncher {
 public:
  explicit AutoLaunchUserBookmark(IBookmarkEnvelopeModel* study) : m_study(study) {}
  void Launch(IBookmarkApplier* applier) override;
  IBookmarkEnvelopeModel* GetBookmarkSource() override { return m_study; }

 private:
  IBookmarkEnvelopeModel* m_study;
};

class AutoLaunchFactory {
 public:
  virtual ~AutoLaunchFactory() = default;
  // A new launcher (the caller deletes it), or null.
  virtual IAutoLauncher* CreateLauncher(IBookmarkEnvelopeModel* study, bool conferenceDisplay);
};
