/*
 * Manages the global cine toolbar: a main bar plus copies for further monitors, all with a speed
 * slider and a play button whose image changes. The screen width and the lights setting choose the
 * resource; CreateToolBar then puts in the slider and picks up the two images. Bars are addressed
 * by index, 0 for the main one and 1 upwards for the copies, and m_hiddenIndex remembers which one
 * is hidden. A released speed slider is matched by its window handle and its position passed to
 * the whole set.
 */
#include "viewer/cine/cine_toolbar_manager.h"

#include <cwctype>

#include "platform/ui/framework/bars.h"
#include "platform/ui/window.h"
#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cine_toolbar.h"
#include "viewer/cine/global_cine_ctrl.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

const unsigned char* ViewerCineResourcePack(std::size_t* size);

namespace {

// Read when a resource is chosen, so a change affects bars made afterwards.
bool g_lights = false;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

constexpr UINT kTrackbarStyle = WS_CHILD | WS_VISIBLE | 0x0100 /* TBS_TOOLTIPS */ | 0x1000 /* TBS_TRANSPARENTBKGND */;

}  // namespace

// Ignores case; a value other than "on" or "off" leaves the setting as it was.
void SetCineToolbarLights(const std::wstring& value) {
  const std::wstring v = Lower(value);
  if (v == L"on") g_lights = true;
  if (v == L"off") g_lights = false;
}

bool GetCineToolbarLights() { return g_lights; }

CCineToolbarManager::CCineToolbarManager(ui::FrameWnd* frame)
    : CCustomToolbarManager(frame, L"CineToolBar"), m_frame(frame) {
  SetCreateParams(0x0800 /* TBSTYLE_FLAT */, 0x50008214, 59520, true, 59422);
}

// Width 1280 falls in the 1100 band: 65212, or 65214 with lights.
UINT CCineToolbarManager::ResourceForWidth(int width, bool lights) {
  UINT off;
  if (width >= 1500)
    off = 65208;
  else if (width >= 1100)
    off = 65212;
  else if (width >= 1000)
    off = 65216;
  else
    off = 65220;
  return lights ? off + 2 : off;
}

UINT CCineToolbarManager::GetToolBarInfo() {
  (void)ViewerCineResourcePack(nullptr);
  IToolbarMonitorSupport* support = GetToolbarMonitorSupport();
  // Stays 0 without monitor support or a frame window, which selects the narrowest band.
  int width = 0;
  if (support && m_frame && m_frame->m_hWnd) {
    const std::vector<int> covered = support->GetMonitorsCoveredBy(m_frame->m_hWnd);
    // Uses the first monitor the frame covers, or monitor 0 if it covers none.
    width = support->GetMonitorRect(covered.empty() ? 0 : covered.front()).Width();
  }
  return ResourceForWidth(width, g_lights);
}

CCineSliderButton* CCineToolbarManager::SpeedButton(ui::ToolBar* toolbar) {
  if (!toolbar) return nullptr;
  const int index = toolbar->CommandToIndex(kSpeed);
  return index < 0 ? nullptr : dynamic_cast<CCineSliderButton*>(toolbar->GetButton(index));
}

ui::ToolBar* CCineToolbarManager::CreateToolBar(const std::wstring& name, int monitor) {
  ui::ToolBar* toolbar = CCustomToolbarManager::CreateToolBar(name, monitor);
  if (!toolbar) return nullptr;
  toolbar->ReplaceButton(kSpeed, CCineSliderButton(kSpeed, -1, kTrackbarStyle, kSliderWidth));
  if (CCineSliderButton* slider = SpeedButton(toolbar)) slider->UpdateSpeedLabel();
  // One index serves all bars, so they must share a layout. The pause button has to stand after
  // this one in the resource, as its removal below shifts the buttons behind it.
  m_playPauseIndex = toolbar->CommandToIndex(kPlayPause);
  if (m_playPauseIndex >= 0) m_playImage = toolbar->GetButton(m_playPauseIndex)->GetImage();
  const int pause = toolbar->CommandToIndex(kPauseImage);
  if (pause >= 0) {
    // This button only supplies the pause image and is then taken off the bar.
    m_pauseImage = toolbar->GetButton(pause)->GetImage();
    toolbar->RemoveButton(pause);
  }
  // A bar made during playback must start with the pause image.
  if (IsGlobalCardioCinePlaying() && m_playPauseIndex >= 0 && m_pauseImage >= 0)
    toolbar->GetButton(m_playPauseIndex)->m_iImage = m_pauseImage;
  return toolbar;
}

void CCineToolbarManager::ShowToolbars() {
  EnsureCreated();
  if (ui::ToolBar* main = GetMainToolBar()) main->ShowWindow(m_hiddenIndex == 0 ? SW_HIDE : SW_SHOW);
  const auto& copies = GetCopies();
  for (std::size_t k = 0; k < copies.size(); ++k)
    copies[k]->ShowWindow(m_hiddenIndex == static_cast<int>(k) + 1 ? SW_HIDE : SW_SHOW);
}

// No host or a negative cached value counts as 0, meaning no answer yet.
int CCineToolbarManager::GetCachedApplicability() {
  IGlobalCineHost* host = GetGlobalCineCtrl().GetHost();
  const int cached = host ? host->GetCachedCineStudy() : 0;
  return cached < 0 ? 0 : cached;
}

bool CCineToolbarManager::ShouldHide() {
  const int cached = GetCachedApplicability();
  // 2 hides outright, 0 asks the cine control directly, and other values keep the bar.
  return cached == 2 || (cached == 0 && !IsApplicable());
}

bool CCineToolbarManager::IsApplicable() { return GetGlobalCineCtrl().IsCineStudy(); }

ui::ToolBar* CCineToolbarManager::GetToolbar(int index) {
  const auto& copies = GetCopies();
  if (index < 1 || index > static_cast<int>(copies.size())) return nullptr;
  return copies[static_cast<std::size_t>(index) - 1];
}

// While the bars should hide, only the index is recorded. Index -1 stands for the remembered bar
// and does nothing if there is none.
void CCineToolbarManager::ShowOnMonitor(int index, bool show) {
  if (ShouldHide()) {
    m_hiddenIndex = index;
    return;
  }
  if (index == -1) {
    if (m_hiddenIndex < 0) return;
    index = m_hiddenIndex;
  }
  ui::ToolBar* toolbar = index == 0 ? GetMainToolBar() : GetToolbar(index);
  if (!toolbar) return;
  const bool few = GetToolbarMonitorSupport() && GetToolbarMonitorSupport()->GetMonitorCount() < 2;
  const bool visible = toolbar->IsWindowVisible() != FALSE;
  if (show && !visible) {
    toolbar->ShowWindow(SW_SHOW);
    // Cleared only when a bar really becomes visible, so repeated calls change nothing.
    m_hiddenIndex = -1;
  } else if (!show && visible) {
    toolbar->ShowWindow(SW_HIDE);
    m_hiddenIndex = index;
  }
  if (few && m_frame) m_frame->RecalcLayout();
}

void CCineToolbarManager::EnableAll(bool enable) {
  if (ui::ToolBar* main = GetMainToolBar()) main->EnableWindow(enable);
  for (ui::ToolBar* copy : GetCopies()) copy->EnableWindow(enable);
}

int CCineToolbarManager::GetSpeed() {
  CCineSliderButton* slider = SpeedButton(GetMainToolBar());
  return slider ? slider->GetPosition() : -1;
}

// SetPosition already reaches the sliders on all bars; the loop is there for the labels, and each
// live slider sends its command.
void CCineToolbarManager::SetSpeedAll(int position) {
  std::vector<ui::ToolBar*> all;
  if (GetMainToolBar()) all.push_back(GetMainToolBar());
  for (ui::ToolBar* copy : GetCopies()) all.push_back(copy);
  for (ui::ToolBar* toolbar : all)
    if (CCineSliderButton* slider = SpeedButton(toolbar)) {
      slider->SetPosition(position, true);
      slider->UpdateSpeedLabel();
    }
}

void CCineToolbarManager::OnSliderScroll(int code, int position, ui::Hwnd trackbar) {
  // Acts on the release of the thumb, not while it is dragged.
  if (code != 4 /* TB_THUMBPOSITION */ || !GetMainToolBar()) return;
  CCineSliderButton* main = SpeedButton(GetMainToolBar());
  if (!main) return;
  std::vector<ui::ToolBar*> all{GetMainToolBar()};
  for (ui::ToolBar* copy : GetCopies()) all.push_back(copy);
  for (ui::ToolBar* toolbar : all) {
    CCineSliderButton* slider = SpeedButton(toolbar);
    if (!slider || slider->GetSlider().m_hWnd != trackbar) continue;
    // An out-of-range position is dropped, not clamped.
    if (position < slider->GetRangeMin() || position > slider->GetRangeMax()) return;
    main->SetPosition(position, false);
    SetSpeedAll(position);
    return;
  }
}

void CCineToolbarManager::SetPlayPauseImage(UINT commandId) {
  if (m_playPauseIndex < 0) return;
  // Any id other than kPlayPause selects the pause image.
  const int image = commandId == kPlayPause ? m_playImage : m_pauseImage;
  std::vector<ui::ToolBar*> all;
  if (GetMainToolBar()) all.push_back(GetMainToolBar());
  for (ui::ToolBar* copy : GetCopies()) all.push_back(copy);
  for (ui::ToolBar* toolbar : all)
    if (ui::ToolBarButton* button = toolbar->GetButton(m_playPauseIndex)) {
      button->m_iImage = image;
      toolbar->InvalidateRect(nullptr);
    }
}
