// What the page panes' tools need of the modules around them that are not theirs to reach:
// the view's context menu and the preset-window menu of a middle click, the "Proportional
// WL" preference and the workstation link. The application installs its services at
// start-up; without them no menu opens, no modality is proportional and there is no link.
#pragma once

#include "platform/ui/types.h"
#include "platform/ui/win.h"

class CZor2View;

class IPanesServices {
 public:
  // The view's context menu at a screen point.
  virtual void OpenContextMenu(CZor2View* view, plat::ui::Point screen) {
    (void)view;
    (void)screen;
  }
  // The "_STANDARD_GRAY_WND_" popup of menu 122, rebuilt by the view's palette command,
  // shown modally at a screen point.
  virtual void ShowPresetMenu(CZor2View* view, plat::ui::Point screen) {
    (void)view;
    (void)screen;
  }
  // The modality is listed in the user preference "Proportional WL".
  virtual bool IsProportionalWlModality(int modality) {
    (void)modality;
    return false;
  }
  // The workstation-link transport exists and is active; clearing its W/L tracking flag.
  virtual bool IsWorkstationLinkActive() { return false; }
  virtual void ClearWorkstationWlFlag() {}

  // The study-category frame of a view's page: the application's frame setting, the framing
  // window's suppression (a print-page view never frames), the study's category and either the
  // theme colour or the category's entry of the study-category indication.
  struct SStudyFrameStyle {
    bool enabled = false;
    bool suppressed = false;
    bool prior = false;
    bool themeColours = false;
    plat::ui::win::COLORREF themeColour = 0;
    bool draw = false;
    bool doubleLine = false;
    plat::ui::win::COLORREF colour = 0;
    int lineType = 0;  // 0 solid, 1 dash
    int lineWidth = 1;
  };
  // False when the view's study has no frame.
  virtual bool GetStudyFrameStyle(CZor2View* view, SStudyFrameStyle& out) {
    (void)view;
    (void)out;
    return false;
  }

 protected:
  ~IPanesServices() = default;
};

IPanesServices& GetPanesServices();
// Installs the services (null: the defaults); answers the former ones.
IPanesServices* SetPanesServices(IPanesServices* services);
