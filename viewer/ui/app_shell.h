// What the visual style needs of the application shell: the `lights` start option and the
// detours of the caption and frame functions.
#pragma once

#include <string>

#include "platform/ui/theme.h"

// The application's light flag; the `lights` option: "on" sets it, "off" clears it, any other
// value leaves it. Clear unless given.
bool GetLightsFlag();
void SetLightsFlag(bool on);
void ApplyLightsOption(const std::wstring& value);

// The start-up choice of the look: with the light flag the light colour scheme and style 6,
// else the dark scheme and style 7; records the style and starts the initialisation thread.
void StartVisualStyle();

// The detours of DrawCaption, DrawFrameControl, GetSystemMetrics and the eight scroll-bar
// calls (AttachScrollDetours), installed in the window system's theme table for the object's
// life; the DrawFrameControl entry draws the scheme-coloured controls and passes other calls
// to the previous entry. The destructor puts the previous entries back.
class CZorDetours {
 public:
  CZorDetours();
  ~CZorDetours();
  CZorDetours(const CZorDetours&) = delete;
  CZorDetours& operator=(const CZorDetours&) = delete;

 private:
  plat::ui::Theme m_previous;
};
