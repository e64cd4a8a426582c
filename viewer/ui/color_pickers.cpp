/*
 * Ties the two colour pickers to the rest of the application. The dialog holds a modal pop-up
 * registration while it runs and answers the application's show command message. The button copies
 * the registered colour list into its palette when it is constructed, so the list has to be
 * registered before the button is made; later choices go back to the list as its current index.
 */
#include "viewer/ui/color_pickers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/ui/graphic_color_face.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {
IGraphicColorList* g_colors = nullptr;
}  // namespace

void SetGraphicColorList(IGraphicColorList* list) {
  g_colors = list;
}
IGraphicColorList* GetGraphicColorList() {
  return g_colors;
}

// ---- CZorColorDialog ----

CZorColorDialog::CZorColorDialog(COLORREF initial, DWORD flags, Window* parent)
    : ColorDialog(initial, flags, parent), CModalPopUp(&m_hWnd), CZorAppWnd(&m_hWnd) {}

CZorColorDialog::~CZorColorDialog() {
  UnregisterModalPopUp(&m_slot);
}

// The registration must succeed before the base class runs the dialog. WM_DESTROY and the
// destructor release the same slot too, so a release can come more than once.
INT_PTR CZorColorDialog::DoModal() {
  if (!RegisterModalPopUp(&m_slot, this)) return 0;
  const INT_PTR result = ColorDialog::DoModal();
  UnregisterModalPopUp(&m_slot);
  return result;
}

BOOL CZorColorDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_DESTROY) UnregisterModalPopUp(&m_slot);
  if (message == CAppVisibility::WM_APP_SHOW_CMD) {
    ApplyAppShowCmd(static_cast<int>(wParam));
    if (pResult) *pResult = 0;
    return TRUE;
  }
  return ColorDialog::OnWndMsg(message, wParam, lParam, pResult);
}

// ---- CZorColorMenuButton ----

UI_IMPLEMENT_DYNCREATE(CZorColorMenuButton, ColorMenuButton)

CZorColorMenuButton::CZorColorMenuButton() {
  BuildPalette();
  ResetToCurrentColor();
}

CZorColorMenuButton::CZorColorMenuButton(UINT commandId, const wchar_t* text)
    : ColorMenuButton(commandId, text, nullptr) {
  BuildPalette();
  ResetToCurrentColor();
}

void CZorColorMenuButton::BuildPalette() {
  if (m_palette.m_hObject) m_palette.DeleteObject();
  m_Colors.clear();
  const int count = g_colors ? std::min(g_colors->GetGraphicColorCount(), kMaxPaletteColors) : 0;
  if (count <= 0) return;
  // LOGPALETTE already contains one entry, so the buffer has room for count + 1: with 100 colours
  // that is 101 entries, of which palNumEntries announces 100.
  std::vector<unsigned char> bytes(sizeof(LOGPALETTE) +
                                   sizeof(PALETTEENTRY) * static_cast<std::size_t>(count));
  auto* log = reinterpret_cast<LOGPALETTE*>(bytes.data());
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<WORD>(count);
  for (int i = 0; i < count; ++i) {
    const COLORREF c = g_colors->GetGraphicColor(i);
    SetColorName(c, g_colors->GetGraphicColorName(i));
    PALETTEENTRY& e = log->palPalEntry[i];
    e.peRed = GetRValue(c);
    e.peGreen = GetGValue(c);
    e.peBlue = GetBValue(c);
    e.peFlags = 0;
    m_Colors.push_back(c);
  }
  m_palette.CreatePalette(log);
}

void CZorColorMenuButton::ResetToCurrentColor() {
  EnableAutomaticButton(nullptr, 0, FALSE);
  EnableOtherButton(nullptr, FALSE);
  SetColumnsNumber(6);
  if (g_colors) SetColor(g_colors->GetGraphicColor(g_colors->GetCurrentGraphicColorIndex()), TRUE);
}

// The lookup comes first so that a colour the list lacks changes neither the button nor the list;
// without a list the index is -1 and nothing happens.
void CZorColorMenuButton::SetColor(COLORREF color, BOOL notify) {
  const int index = g_colors ? g_colors->FindGraphicColor(color) : -1;
  if (index < 0) return;
  ColorMenuButton::SetColor(color, notify);
  g_colors->SetCurrentGraphicColorIndex(index);
}

void CZorColorMenuButton::OnDraw(Dc* dc, const Rect& rect, ToolBarImages* images, BOOL horz,
                                 BOOL highlight, BOOL drawBorder) {
  ColorMenuButton::OnDraw(dc, rect, images, horz, highlight, drawBorder);
  // Painted after the base class so that the chosen colour covers whatever the base drew in the
  // image area.
  dc->FillSolidRect(&GetImageRect(), GetColor());
}
