// The user's preferences: one server resource "Default.UserPreferences" (type
// "user_preferences"), a sectioned control file with one section per settings record. It is
// loaded once per process on its own thread; readers of the records call Get first, which
// waits for that load. The records are the process-wide instances (preference_records.h,
// scroll_options.h); those of higher modules are installed with SetSectionRecord.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/settings/preference_records.h"

class CControlFileModel;
class CNavigatorState;

namespace Config {
class IResourceLoader;
}

class CUserPreferences {
 public:
  static constexpr int kResourceType = 34;  // "user_preferences"
  static constexpr const wchar_t* kResourceName = L"Default.UserPreferences";
  static constexpr const char* kThreadName = "CUserPreferences::LoadUserPreferencesThread";

  // One section of the file and the record that owns it.
  struct SSection {
    std::wstring name;
    IPreferenceSection* record = nullptr;  // not owned; null: the section is kept as loaded
    bool writtenBySaveAll = true;
  };

  // The eleven sections in the load order, over the process-wide records.
  CUserPreferences();
  // Over other records (tests, tools): the same sections, with the records given.
  explicit CUserPreferences(std::vector<SSection> sections);
  virtual ~CUserPreferences();
  CUserPreferences(const CUserPreferences&) = delete;
  CUserPreferences& operator=(const CUserPreferences&) = delete;

  // The process-wide object, after the load (it starts the load when needed and waits at most
  // 60000 ms for it). A caller after a time-out or a failed load sees the start values.
  static CUserPreferences& Get();
  // The process-wide object without waiting (for AsyncLoad and the installation of records).
  static CUserPreferences& Instance();
  // The same for this object.
  CUserPreferences& WaitLoaded();

  // Starts the load thread once. When the thread cannot be created the loaded event is set, so
  // that Get returns at once with the start values; Load may still load later.
  void AsyncLoad();
  // True when loaded; otherwise loads on the calling thread.
  bool Load();
  // Writes every record's section but the spine-label options into the last loaded file (its
  // other sections kept) and stores it as the private resource. True when the store worked.
  bool SaveAll();
  // Store one section when its state differs from the state last loaded; true when stored.
  bool SaveNotesStateIfChanged();
  bool SaveNavigatorStateIfChanged();

  bool IsLoaded() const;
  bool IsLoadStarted() const;
  // The thread procedure (argument: the preferences object).
  static int LoadUserPreferencesThread(void* argument);

  // Replaces the record of a section (the process-wide object's, for records of higher
  // modules such as "Color Specs" and "Navigator").
  void SetSectionRecord(const std::wstring& section, IPreferenceSection* record);
  // The sections and their records, in the load order.
  std::vector<SSection> GetSections() const;
  // The navigator record's state writer for the close-time save (its keys only).
  void SetNavigatorStateRecord(IPreferenceSection* state);
  // Called after the "Color Specs" section was read (the overlays are invalidated).
  void SetColorSpecsReadHook(std::function<void()> hook);

  // The local file that stands for the resource when the resource store works on local files
  // (transport kind 0); by default the settings folder's "User preferences/<login>/
  // preferences.cfg".
  void SetLocalFile(const std::wstring& path);
  std::wstring LocalFile() const;

  // The text of the last loaded (or saved) file; empty before.
  std::wstring LastFileText() const;
  // The last failure ("" when none): no services, no loader, an empty request, a failed load
  // or store.
  std::wstring LastError() const;

 private:
  std::wstring Request(bool load, int profileKind);
  std::unique_ptr<Config::IResourceLoader> NewLoader();
  bool StoreModel(Config::IResourceLoader& loader);
  bool SaveOneSectionIfChanged(const std::wstring& section, IPreferenceSection* state,
                               const std::wstring& snapshot);
  IPreferenceSection* Record(const std::wstring& section) const;
  static std::wstring StateText(IPreferenceSection* state);
  void SetError(const std::wstring& text);

  mutable std::recursive_mutex m_lock;
  mutable std::mutex m_dataLock;  // the texts below
  bool m_loaded = false;
  bool m_loadStarted = false;
  // Shared with the load thread, which signals them after the object may have gone.
  struct SEvents {
    plat::Event loaded{true, false};
    plat::Event started{true, false};
  };
  std::shared_ptr<SEvents> m_events = std::make_shared<SEvents>();
  std::vector<SSection> m_sections;
  IPreferenceSection* m_navigatorState = nullptr;
  std::function<void()> m_colorSpecsRead;
  std::wstring m_navigatorSnapshot;
  CExamNotesWndState m_notesSnapshot;
  std::unique_ptr<CControlFileModel> m_lastFile;
  std::wstring m_localFile;
  std::wstring m_error;
};

// The first-use question "VOI LUT Setting": stores the answer in the VOI LUT switch, marks the
// choice made and saves the preferences. True when the store worked.
bool AnswerVoiLutQuestion(CUserPreferences& preferences, CMiscOptions& misc, bool useVoiLut);
