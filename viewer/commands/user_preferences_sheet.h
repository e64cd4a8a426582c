// The "User Preferences" dialog: a modal property sheet of twelve pages over the settings
// records of the user preferences, saved through CUserPreferences::SaveAll when a page
// changed; the smart hanging protocol preferences dialog. ShowUserPreferences opens the sheet
// on a page (at most one sheet at a time).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/win.h"
#include "viewer/commands/monitor_config.h"
#include "viewer/ui/dialog_bases.h"
#include "viewer/ui/property_sheet.h"

class CUserPreferences;

// What the pages reach outside the records; each may be empty.
struct SPreferencesServices {
  // The viewer's colour dialog on a colour; false when cancelled.
  std::function<bool(plat::ui::Window* parent, plat::ui::win::COLORREF& colour)> chooseColour;
  // After a save: the application refreshes its views, toolbars and the navigator.
  std::function<void()> refreshViews;
  // Every view redraws its overlays.
  std::function<void()> redrawOverlays;
  // The current study's PET images re-apply their display palette.
  std::function<void()> reapplyPetPalettes;
  // Whether some study of the current layout can show SUV in unit k (1-4).
  std::function<bool(int unit)> suvUnitAvailable;
  // Applies an SUV unit to every loaded study (false: no study took it).
  std::function<bool(int unit)> setSuvUnitType;
  // The "Vq Server" list of the current study's configuration (empty without one).
  std::function<std::wstring()> vqServers;
  // The monitors of the arrangement, in the multi-monitor support's order.
  std::function<std::vector<prefs_rules::SMonitor>()> monitors;
  // The open notes window takes the notes window state's placement.
  std::function<void()> placeNotesWindow;
};
void SetPreferencesServices(SPreferencesServices services);
SPreferencesServices GetPreferencesServices();

// The monitors of this display as the page lists them (rectangles, device names and texts).
std::vector<prefs_rules::SMonitor> CollectDisplayMonitors();

// The base of the pages: record to controls at initialisation, controls to record on Apply,
// every control change marks the page modified.
class CPreferencesPage : public CZorPropertyPage {
 public:
  explicit CPreferencesPage(plat::ui::win::UINT templateId);
  plat::ui::win::BOOL OnInitDialog() override;
  plat::ui::win::BOOL OnApply() override;
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;
  plat::ui::win::BOOL OnNotify(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  bool IsChanged() const { return m_changed; }
  void ClearChanged() { m_changed = false; }
  plat::ui::Hwnd Item(int id) const;
  bool Checked(int id) const;
  void Check(int id, bool on);
  void Enable(int id, bool on);
  void Show(int id, bool on);
  void Changed();
  int ComboSelection(int id) const;
  std::wstring ComboText(int id) const;
  void FillCombo(int id, const std::vector<std::wstring>& texts);
  void SelectComboText(int id, const std::wstring& text);
  int SliderPosition(int id) const;
  void SetSlider(int id, int position);
  // A tool tip on a control: the text given, or the control's own caption.
  void AddToolTip(int id, const std::wstring& text = L"");
  int ToolTipCount() const;

 protected:
  virtual void Init() {}
  // False keeps the page open.
  virtual bool Store() { return true; }
  virtual void OnControl(int id, int code);
  virtual void OnSlider(int id) { (void)id; Changed(); }
  virtual void OnSpin(int id, int delta) { (void)id; (void)delta; }
  virtual void OnDrawItem(plat::ui::win::DRAWITEMSTRUCT& item) { (void)item; }
  virtual void OnMeasureItem(plat::ui::win::MEASUREITEMSTRUCT& item) { (void)item; }

  bool m_changed = false;
  bool m_initialising = false;
  std::unique_ptr<plat::ui::ToolTipCtrl> m_tips;
};

// An owner-drawn list of colour swatches; each item carries six values (background, text
// colour, two caller values, enabled flag, caller value), owned by the list.
class CListBoxEBX : public plat::ui::Window {
 public:
  using Record = std::array<long, 6>;
  static constexpr long kWindowColour = 17000000;

  // Subclasses the list box: its background erases black, a system colour change repaints.
  void Attach(plat::ui::Hwnd list);
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  // The fixed item height (0: measured from the font).
  void SetItemHeight(int height) { m_itemHeight = height; }
  // -1 when the index is beyond the count; -1 appends.
  int InsertItem(const wchar_t* text, int index, long background, long textColour, long a,
                 long b, long enabled, long c);
  // -1 is the selection; null for none.
  Record* GetItemRecord(int index);
  bool DeleteItem(int index);
  bool SetItemColour(plat::ui::win::COLORREF colour, int index);
  int GetCount() const;
  int GetCurSel() const;
  void SetCurSel(int index);
  void ResetContent();
  // Fills the swatch, dims a disabled item, draws the focus rectangles.
  void DrawItem(plat::ui::win::DRAWITEMSTRUCT& item);
  void MeasureItem(plat::ui::win::MEASUREITEMSTRUCT& item) const;

 private:
  plat::ui::Hwnd m_list = nullptr;
  std::vector<std::unique_ptr<Record>> m_records;
  int m_itemHeight = 0;
};

// An owner-drawn drop-down list of colours: every item a full-width colour bar.
class CColourPickerCB : public plat::ui::Window {
 public:
  static const std::vector<std::pair<std::wstring, plat::ui::win::COLORREF>>& NamedColours();
  // Subclasses the combo box: the closed control paints itself in the scheme's colours.
  void Attach(plat::ui::Hwnd combo);
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  void PaintClosed(plat::ui::win::HDC dc);
  void AddColour(const wchar_t* name, plat::ui::win::COLORREF colour);
  void RemoveAllColours();
  void DrawItem(plat::ui::win::DRAWITEMSTRUCT& item);

 private:
  plat::ui::Hwnd m_combo = nullptr;
};

class CUserPreferencesSheet : public CModelessPropertySheet {
 public:
  static constexpr int kPageCount = 12;
  CUserPreferencesSheet(plat::ui::Window* parent, int page, CUserPreferences& preferences);
  ~CUserPreferencesSheet() override;

  plat::ui::win::BOOL OnInitDialog() override;
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;
  // Apply: every shown page applies; when one had changed, the preferences are saved.
  virtual void SaveIfModified();
  virtual void OnOKAndClose();
  virtual bool IsApplyEnabled();

  CPreferencesPage& Page(int index) { return *m_pages[static_cast<std::size_t>(index)]; }
  // How many times SaveAll ran, and its last answer.
  int SaveCount() const { return m_saves; }

 private:
  CUserPreferences& m_preferences;
  std::vector<std::unique_ptr<CPreferencesPage>> m_pages;
  int m_saves = 0;
};

// Opens the dialog modally on the page (0 mouse … 11 cross-enterprise display). Returns at
// once while the dialog is already up.
void ShowUserPreferences(plat::ui::Window* parent, int page);
// The same over a given preferences object.
void ShowUserPreferences(plat::ui::Window* parent, int page, CUserPreferences& preferences);
// The sheet that is up, or null (tests, the close-all operation).
CUserPreferencesSheet* GetOpenPreferencesSheet();

// The smart hanging protocol preferences (dialog 46004).
class CUserPreference_SHP : public CZorDialogEx {
 public:
  // Stores the switches as "default.SHPModalityPreferences"; false when it failed.
  using Store = std::function<bool()>;
  CUserPreference_SHP(plat::ui::Window* parent, Store store);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;

  struct SRow {
    const wchar_t* modality;
    int toggle, label;
    unsigned text;
  };
  static const SRow kRows[12];

 private:
  void Relabel();
  Store m_store;
};

// Stores the SHP switches through the resource store: section "shp_modality_pref" of the
// private resource "default.SHPModalityPreferences".
bool StoreShpModalityPreferences();

// The first-use question "VOI LUT Setting" (dialog 788): the check box starts ticked; OK
// stores it in the VOI LUT switch, marks the choice made and saves the preferences.
class CDlgVoiLutOption : public CZorDialogEx {
 public:
  CDlgVoiLutOption(plat::ui::Window* parent, CUserPreferences& preferences);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  bool Stored() const { return m_stored; }

 private:
  CUserPreferences& m_preferences;
  bool m_stored = false;
};
