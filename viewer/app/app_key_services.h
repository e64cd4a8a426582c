// The key executor in the running viewer: the user-interface configuration with its default
// assignments, the key action table and what its actions reach (main window, views, their
// command objects), the executor's shell and the image views' key test; and the image views'
// flip, mirror and rotate commands over their documents.
#pragma once

#include <cstdint>
#include <string>

class CCommand;
class CZor2Doc;
class CZor2View;

// Installs the configuration, the action table and the services (once).
void InstallAppKeyServices();
// A key message of the main frame (no view) or its MDI client (the active child frame's view).
bool ExecuteFrameKey(bool mdiClient, unsigned int message, std::uintptr_t key, std::intptr_t data);
// Removes the services (the application ends).
void RemoveAppKeyServices();
// Registers FLIP, MIRROR, ROTATE, ROTATEANTICLOCK and the overlay cycle (IMGOVL) with the view.
void RegisterImageCommands(CZor2View* view, CZor2Doc* document);
// The study of the view (the focused view when null) grants the right ("PrState_Insert",
// "Mark_QC").
bool StudyHasRight(CZor2View* view, const std::wstring& right);
// The overlay cycle (IMGOVL) of the view's active image over the model's overlay registry.
CCommand* NewOverlayCycleCommand(CZor2View* view, CZor2Doc* document);
