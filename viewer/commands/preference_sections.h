// The sections of the user preferences whose records live in the data model and the print
// module (the colour settings, the navigator options and its state), installed into a
// preferences object, and the slices' side of the "Misc" section (the proportional window
// table, the PET white display waiters).
#pragma once

#include <functional>

#include "platform/ui/types.h"

class CUserPreferences;

// Installs the records of "Color Specs" and "Navigator" (the navigator state for the
// close-time save) into the preferences and the "Misc" hooks. After "Color Specs" is read the
// registered message "Zor2_WM_InvalidateAllOverlays" is posted to the window the function
// gives, when it gives one.
void InstallPreferenceSections(CUserPreferences& preferences,
                               std::function<plat::ui::Hwnd()> mainWindow = {});
