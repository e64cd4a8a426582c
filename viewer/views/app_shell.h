// What the documents, panes and the bitmap processor need of the application shell. The
// application installs its implementation at start-up (SetViewsAppShell); without one the
// answers are those of an application that runs normally in a single study with no main frame.
#pragma once

#include <string>

#include "platform/ui/types.h"

namespace plat {
class Event;
}

class IViewsAppShell {
 public:
  virtual bool IsAppShuttingDown() { return false; }
  virtual bool IsCardioModeActive() { return false; }  // CZor2App::s_bCardioModeActive
  virtual bool IsSingleSeries() { return false; }      // CZor2App::s_bSingleSeries
  virtual bool IsLoadQuit() { return false; }          // CZor2App::s_bLoadQuit
  // The "vovidu" command-line option.
  virtual bool IsVovidu() { return false; }
  // The application layout data holds a bookmark still to apply.
  virtual bool HasPendingBookmark() { return false; }
  // Set while the application opens its studies: an activated image view activates its frame.
  virtual bool IsOpeningStudies() { return false; }
  // The main frame's patient folder window; null without one.
  virtual plat::ui::Hwnd GetPatientFolderWindow() { return {}; }
  // The process-wide display switch the image views return.
  virtual int GetGlobalDisplayFlag() { return 0; }
  // An image view was activated: the plain application event carrying its study goes to the
  // open documents.
  virtual void BroadcastViewActivated(const void* /*study*/) {}
  // An image view goes: the image selection is cleared when it holds images of that view.
  virtual void ClearImageSelectionOfView(const void* /*view*/) {}
  // Set while a study is placed straight into a window by its window index.
  virtual bool IsDirectPlacement() { return false; }
  // The application exit event the bitmap thread waits on; null: the thread ends only with
  // the processor.
  virtual plat::Event* GetAppExitEvent() { return nullptr; }
  // The main window when it is the viewer's main frame with a window; null otherwise.
  virtual plat::ui::Hwnd GetMainFrameWindow() { return {}; }
  // The "Enable Auto-Scroll On Launch" preference.
  virtual bool IsAutoScrollOnLaunch() { return false; }
  // The study listeners: a study's documents changed (its key), and documents went away.
  virtual void AnnounceStudyKey(const std::wstring& /*key*/) {}
  virtual void NotifyDocumentsChanged() {}
  // The application closes: study windows ignore their close requests.
  virtual bool IsAppClosing() { return false; }
  // The application-wide synchronisation state changed (a window's flag toggled), and the
  // "SERIES_SYNC" command (32815) that switches synchronisation for all windows.
  virtual void UpdateSynchronisationState() {}
  virtual void RunSeriesSyncForAll() {}
  // A series that is the source of others is closing (the delete-source-series event).
  virtual void BroadcastDeleteSourceSeries(const void* /*series*/) {}
  // The process-wide placement switch of the study layout data.
  virtual bool IsStudyLayoutPlacementOn() { return false; }
  // The synchronisation state: bit 16 "all", low four bits the mode; whether the main frame
  // holds its synchronisation controller; the command-line "lights" setting.
  virtual int GetSynchronisationState() { return 0; }
  virtual bool HasSyncController() { return false; }
  virtual bool IsLightsOn() { return false; }
  // The study-category frame of a study window (its study's slot: 0 current, 1 prior,
  // 2 baseline): false for a study that is not listed. The desktop colour scheme.
  struct SStudyFrame {
    bool draw = false;
    bool doubleLine = false;
    int lineWidth = 0;
  };
  virtual bool GetStudyFrame(const void* /*study*/, SStudyFrame& /*out*/) { return false; }
  virtual bool IsDesktopColourScheme() { return false; }
  // The "OVERLAY" command's global switch.
  virtual bool IsOverlaySwitchOn() { return true; }
  // The study's role text: "Primary" (11294), "Comparison" (11295) or empty.
  virtual std::wstring GetStudyRoleText(const void* /*study*/) { return {}; }

 protected:
  ~IViewsAppShell() = default;
};

// The installed shell, or a default one; never null.
IViewsAppShell* GetViewsAppShell();
// Installs the shell (null restores the default) and answers the former one.
IViewsAppShell* SetViewsAppShell(IViewsAppShell* shell);
