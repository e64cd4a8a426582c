/*
 * Connects the stored user preferences with the dialogs that edit them and the image views that
 * show their effect. Installation registers the sections and hands plain functions to the dialogs
 * and the series views; changes come back through these and end in a refresh of the live views.
 * Loading is started asynchronously, so the first-use question calls the load again before it
 * decides. The saves of the scroll options and at close swallow exceptions and leave a trace.
 */
#include "viewer/app/app_preferences.h"

#include <exception>

#include "platform/ui/window.h"
#include "viewer/commands/preference_sections.h"
#include "viewer/commands/user_preferences_sheet.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/image_palette.h"
#include "viewer/model/resource_services.h"
#include "viewer/scene/command.h"
#include "viewer/series/series_view.h"
#include "viewer/settings/user_preferences.h"
#include "viewer/ui/color_pickers.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;

namespace {

// Every image view shows its images again (the records changed).
void RefreshAllViews() {
  for (CZor2View* view : CZor2View::GetViews()) {
    // Liveness is tested first because m_hWnd may be read from a live view alone.
    if (!CZor2View::IsLiveView(view) || !ui::IsWindow(view->m_hWnd)) continue;
    view->RefreshImages();
    ui::InvalidateRect(view->m_hWnd, nullptr, ui::win::FALSE);
  }
}

// The series views' "Scroll options" store every section, then the views follow.
void SaveScrollPreferences() {
  try {
    CUserPreferences::Get().SaveAll();
  } catch (...) {
    DebugTrace(L"SaveScrollPreferences: exception\n");
  }
  // Runs after a failed save too, since the records in memory have changed all the same.
  RefreshAllViews();
}

// The viewer's colour dialog on a colour; false when cancelled.
bool ChooseColour(ui::Window* parent, ui::win::COLORREF& colour) {
  CZorColorDialog dialog(colour, 0, parent);
  // The caller's colour is written on OK alone; after a cancel it keeps its value.
  if (dialog.DoModal() != ui::win::IDOK) return false;
  colour = dialog.GetColor();
  return true;
}

// 33412 in an image view: the user preferences on page 0.
class CUserPreferencesCmd : public CCommandID {
 public:
  explicit CUserPreferencesCmd(CZor2View* view) : CCommandID(kUserPreferencesCommand), m_view(view) {}
  void ThreadProc() override { RunPreferencesCommand(kUserPreferencesCommand, m_view); }

 private:
  CZor2View* m_view;
};

}  // namespace

void InstallAppPreferences(std::function<ui::Hwnd()> mainWindow) {
  InstallResourceServices();
  InstallPreferenceSections(CUserPreferences::Instance(), std::move(mainWindow));
  SPreferencesServices services;
  services.chooseColour = &ChooseColour;
  services.refreshViews = &RefreshAllViews;
  services.redrawOverlays = &RefreshAllViews;
  SetPreferencesServices(std::move(services));
  SetScrollPreferencesSaver(&SaveScrollPreferences);
}

void StartPreferencesLoad() { CUserPreferences::Instance().AsyncLoad(); }

bool IsVoiLutQuestionDue() {
  CUserPreferences& preferences = CUserPreferences::Get();
  preferences.Load();
  // The flag is looked at after a successful load; before that a missing choice could just mean
  // unread records.
  return preferences.IsLoaded() && !CMiscOptions::Instance().voiLutChoiceMade;
}

void AskVoiLutQuestion(ui::Window* parent) {
  try {
    CDlgVoiLutOption dialog(parent, CUserPreferences::Get());
    dialog.DoModal();
  } catch (const std::exception& e) {
    DebugTrace(L"AskVoiLutQuestion: %hs\n", e.what());
  }
}

void SavePreferencesAtClose() {
  CUserPreferences& preferences = CUserPreferences::Instance();
  try {
    preferences.SaveNavigatorStateIfChanged();
    preferences.SaveNotesStateIfChanged();
    // The two window states above are saved on their own; a full save follows for unsaved colour
    // settings alone.
    if (SColorSpecs::Instance().IsModified()) preferences.SaveAll();
  } catch (...) {
    DebugTrace(L"SavePreferencesAtClose: exception\n");
  }
}

// True means the id was handled, whatever the dialog's result, so a caller can pass other ids on.
bool RunPreferencesCommand(unsigned int id, ui::Window* parent) {
  if (id == kUserPreferencesCommand) {
    ShowUserPreferences(parent, 0);
    return true;
  }
  if (id == kShpPreferencesCommand) {
    CUserPreference_SHP dialog(parent, &StoreShpModalityPreferences);
    dialog.DoModal();
    return true;
  }
  return false;
}

void RegisterPreferencesViewCommand(CZor2View* view) {
  if (view) view->RegisterCommand(new CUserPreferencesCmd(view));
}
