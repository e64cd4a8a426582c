/*
 * Keeps the light flag, chooses the start-up look from it, and replaces three entries of the
 * current theme table while a CZorDetours object lives. Calls through the table then reach the
 * functions here, which hand on to the entries saved in g_chain.
 */
#include "viewer/ui/app_shell.h"

#include <atomic>

#include "viewer/ui/color_scheme.h"
#include "viewer/ui/cool_scroll.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {
std::atomic<bool> g_lights{false};
ui::Theme g_chain;  // the entries below the detours

w::BOOL DetouredDrawFrameControl(w::HDC dc, ui::Rect* rect, w::UINT type, w::UINT state) {
  // A null rectangle or a control that the themed drawing declines goes to the previous entry.
  if (rect && DrawThemedFrameControl(dc, *rect, type, state)) return w::TRUE;
  return g_chain.DrawFrameControl ? g_chain.DrawFrameControl(dc, rect, type, state) : w::FALSE;
}
w::BOOL DetouredDrawCaption(ui::Hwnd hwnd, w::HDC dc, const ui::Rect* rect, w::UINT flags) {
  return g_chain.DrawCaption ? g_chain.DrawCaption(hwnd, dc, rect, flags) : w::FALSE;
}
int DetouredGetSystemMetrics(int index) {
  return g_chain.GetSystemMetrics ? g_chain.GetSystemMetrics(index) : 0;
}
}  // namespace

bool GetLightsFlag() {
  return g_lights;
}

void SetLightsFlag(bool on) {
  g_lights = on;
}

void ApplyLightsOption(const std::wstring& value) {
  if (value == L"on")
    g_lights = true;
  else if (value == L"off")
    g_lights = false;
}

void StartVisualStyle() {
  const bool light = GetLightsFlag();
  // Scheme and style are chosen before the thread starts, so it can't begin under the old choice.
  SelectColorScheme(!light);
  CZorVisualManager::SetStyleIndex(light ? 6 : 7);
  CZorVisualManager::StartInitThread();
}

CZorDetours::CZorDetours() {
  ui::Theme& theme = ui::CurrentTheme();
  m_previous = theme;
  // Must be filled before the entries below are replaced, or the detours would have nothing to
  // pass calls on to.
  g_chain = theme;
  theme.DrawFrameControl = &DetouredDrawFrameControl;
  theme.DrawCaption = &DetouredDrawCaption;
  theme.GetSystemMetrics = &DetouredGetSystemMetrics;
  AttachScrollDetours();
}

CZorDetours::~CZorDetours() {
  DetachScrollDetours();
  ui::Theme& theme = ui::CurrentTheme();
  // Only these three entries are put back, so other changes made to the table meanwhile survive.
  theme.DrawFrameControl = m_previous.DrawFrameControl;
  theme.DrawCaption = m_previous.DrawCaption;
  theme.GetSystemMetrics = m_previous.GetSystemMetrics;
}
