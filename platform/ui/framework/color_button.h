// The framework's colour menu button: a toolbar menu button whose drop-down is a palette of
// colours (one menu item per palette entry, named from the process-wide colour-name table),
// with the chosen colour kept by the button and sent to the owner as its command when asked.
#pragma once

#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/framework/bars.h"

namespace plat::ui {

class ColorMenuButton : public ToolBarMenuButton {
  UI_DECLARE_DYNCREATE(ColorMenuButton)
 public:
  ColorMenuButton();
  // The palette is copied; null: no colours.
  ColorMenuButton(win::UINT uiCmdID, const wchar_t* lpszText, Palette* pPalette = nullptr);
  ~ColorMenuButton() override;

  // The colour's name in the process-wide table (shown in the drop-down), or empty.
  static void SetColorName(win::COLORREF color, const std::wstring& name);
  static std::wstring GetColorName(win::COLORREF color);

  // The chosen colour; with notify the button's command goes to the owner of its toolbar.
  virtual void SetColor(win::COLORREF color, win::BOOL bNotify = win::TRUE);
  win::COLORREF GetColor() const { return m_Color; }
  void SetColumnsNumber(int nColumns) { m_nColumns = nColumns; }
  int GetColumnsNumber() const { return m_nColumns; }
  // The automatic and "other colours" entries of the drop-down (null text: none).
  void EnableAutomaticButton(const wchar_t* lpszLabel, win::COLORREF colorAutomatic,
                             win::BOOL bEnable = win::TRUE);
  void EnableOtherButton(const wchar_t* lpszLabel, win::BOOL bEnable = win::TRUE);
  int GetPaletteCount() const { return static_cast<int>(m_Colors.size()); }
  win::COLORREF GetPaletteColor(int index) const;

  void CopyFrom(const ToolBarButton& src) override;
  void OnDraw(Dc* pDC, const Rect& rect, ToolBarImages* pImages, win::BOOL bHorz,
              win::BOOL bHighlight, win::BOOL bDrawBorder) override;
  win::BOOL OnClick(Window* pWnd, win::BOOL bDelay = win::TRUE) override;
  // Shows the drop-down below the button and applies the choice; true when it was shown.
  virtual win::BOOL OpenColorPopup(Window* pWnd);
  // The "other colours" choice: the colour dialog; true with a colour taken.
  virtual win::BOOL OpenColorDialog(win::COLORREF colorDefault, win::COLORREF& colorRes);

  // Where OnDraw last drew the image cell (the button's colour face).
  const Rect& GetImageRect() const { return m_rectImage; }

 protected:
  std::vector<win::COLORREF> m_Colors;
  win::COLORREF m_Color = 0;
  int m_nColumns = -1;
  std::wstring m_strAutomatic;
  win::COLORREF m_colorAutomatic = 0;
  std::wstring m_strOther;
  Rect m_rectImage;
  Window* m_pParent = nullptr;
};

}  // namespace plat::ui
