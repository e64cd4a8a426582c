/*
 * Connects the colour settings and navigator singletons to the preferences object through small
 * adapters that forward reading and writing. The installer hands over the adapters and sets the
 * callbacks that run when colour settings are read or "Misc" options take effect. Only the colour
 * adapter keeps state, carried from a write to the report of its outcome.
 */
#include "viewer/commands/preference_sections.h"

#include "platform/ui/window.h"
#include "viewer/model/image_palette.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_preference_sync.h"
#include "viewer/print/navigator_options.h"
#include "viewer/settings/user_preferences.h"

namespace {

class CColorSpecsSection : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override { SColorSpecs::Instance().Load(&section); }
  void Write(CControlSectionModel& section) override {
    SColorSpecs& specs = SColorSpecs::Instance();
    // Must be taken before Save, or AfterStore could not tell whether there had been a change to
    // keep.
    m_wasModified = specs.IsModified();
    specs.Save(&section);  // clears the unsaved-change mark
  }
  // A failed store keeps the mark, so that the main frame saves again at close: the
  // settings have no setter of the mark, a setter that changes a value sets it.
  void AfterStore(bool stored) override {
    if (stored || !m_wasModified) return;
    SColorSpecs& specs = SColorSpecs::Instance();
    const bool on = specs.GetColorOverlays();
    // Setting the present value again would count as no change, so the flag is flipped and
    // restored: true, false, true.
    specs.SetColorOverlays(!on);
    specs.SetColorOverlays(on);
  }

 private:
  bool m_wasModified = false;
};

class CNavigatorSection : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override {
    CNavigatorOptions::Instance().Load(&section);
  }
  void Write(CControlSectionModel& section) override {
    CNavigatorOptions::Instance().Save(&section);
  }
};

// Saves only the state held inside the navigator options, apart from the options themselves.
class CNavigatorStateSection : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override {
    CNavigatorOptions::Instance().navigatorState.LoadOptions(&section);
  }
  void Write(CControlSectionModel& section) override {
    CNavigatorOptions::Instance().navigatorState.SaveOptions(&section);
  }
};

}  // namespace

void InstallPreferenceSections(CUserPreferences& preferences,
                               std::function<plat::ui::Hwnd()> mainWindow) {
  // Static because the preferences receive their addresses; a second call installs the same
  // objects again.
  static CColorSpecsSection colorSpecs;
  static CNavigatorSection navigator;
  static CNavigatorStateSection navigatorState;
  preferences.SetSectionRecord(L"Color Specs", &colorSpecs);
  preferences.SetSectionRecord(L"Navigator", &navigator);
  preferences.SetNavigatorStateRecord(&navigatorState);
  // The window function is copied and asked on each read, so a main window created after
  // installation is still found.
  preferences.SetColorSpecsReadHook([mainWindow] {
    if (!mainWindow) return;
    if (plat::ui::Hwnd window = mainWindow()) {
      static const plat::ui::win::UINT message =
          plat::ui::RegisterWindowMessage(L"Zor2_WM_InvalidateAllOverlays");
      plat::ui::PostMessage(window, message, 0, 0);
    }
  });
  SMiscOptionsHooks hooks;
  hooks.proportionalWL = [](const std::wstring& text) {
    SetProportionalSensitivities(text.c_str());
  };
  hooks.petWhiteDisplay = [](bool white) { CSynchUserPref::GetInstance()->NotifyAll(white); };
  SetMiscOptionsHooks(std::move(hooks));
}
