// The user preferences in the application: the records of the higher modules and the dialogs'
// services installed at start-up, the load once the session is open, the first-use VOI LUT
// question, the saves at close and the commands that open the preference dialogs.
#pragma once

#include <functional>

#include "platform/ui/types.h"

class CZor2Doc;
class CZor2View;

namespace plat::ui {
class Window;
}

// Commands: "User Preferences" of the scroll options (the image view's, page 0) and the smart
// hanging protocol preferences (the main frame's).
inline constexpr unsigned int kUserPreferencesCommand = 33412;
inline constexpr unsigned int kShpPreferencesCommand = 46003;

// The resource services, the preference sections of the data model and print module, the
// dialogs' services and the series views' scroll-preference saver. mainWindow gives the
// window that hears "Zor2_WM_InvalidateAllOverlays".
void InstallAppPreferences(std::function<plat::ui::Hwnd()> mainWindow);
// Starts the load thread (the session is open).
void StartPreferencesLoad();
// After the start-up: waits for the load, tries it once more on this thread, and answers
// whether the VOI LUT question is due (loaded, no choice made yet).
bool IsVoiLutQuestionDue();
// The question, modal; its answer is stored.
void AskVoiLutQuestion(plat::ui::Window* parent);
// The main frame closes: the navigator and notes window states when they changed, and every
// section when the colour settings carry an unsaved change. Exceptions are swallowed.
void SavePreferencesAtClose();
// Runs 33412 (the preferences on page 0) or 46003 (the SHP dialog) with the parent given;
// false for other commands.
bool RunPreferencesCommand(unsigned int id, plat::ui::Window* parent);
// The image view's command object of 33412.
void RegisterPreferencesViewCommand(CZor2View* view);
