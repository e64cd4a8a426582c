// The program's two colour pickers: the common colour dialog as a modal pop-up of the
// application, and the toolbar colour button whose palette is the graphic colour list and whose
// chosen colour is that list's current entry.
#pragma once

#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/dc.h"
#include "platform/ui/framework/color_button.h"
#include "viewer/core/app_visibility.h"

class CZorColorDialog : public plat::ui::ColorDialog, public CModalPopUp, public CZorAppWnd {
 public:
  explicit CZorColorDialog(plat::ui::win::COLORREF initial = 0, DWORD flags = 0,
                           plat::ui::Window* parent = nullptr);
  ~CZorColorDialog() override;

  // 0 when the pop-up cannot be registered.
  plat::ui::win::INT_PTR DoModal() override;
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;
  bool IsRegistered() const { return m_slot != nullptr; }

 private:
  ModalPopUpSlot m_slot = nullptr;
};

// At most this many colours of the list go into the palette.
inline constexpr int kMaxPaletteColors = 100;

class CZorColorMenuButton : public plat::ui::ColorMenuButton {
  UI_DECLARE_DYNCREATE(CZorColorMenuButton)
 public:
  CZorColorMenuButton();
  CZorColorMenuButton(plat::ui::win::UINT commandId, const wchar_t* text);

  // Clears the automatic and other-colours entries, 6 columns, the list's current colour.
  virtual void ResetToCurrentColor();
  // A colour outside the list is ignored; otherwise it becomes the list's current entry.
  void SetColor(plat::ui::win::COLORREF color, plat::ui::win::BOOL notify = plat::ui::win::TRUE) override;
  void OnDraw(plat::ui::Dc* dc, const plat::ui::Rect& rect, plat::ui::ToolBarImages* images,
              plat::ui::win::BOOL horz, plat::ui::win::BOOL highlight,
              plat::ui::win::BOOL drawBorder) override;

  const plat::ui::Palette& GetPalette() const { return m_palette; }

 private:
  // The palette of the list's first colours, their names registered with the button class.
  void BuildPalette();
  plat::ui::Palette m_palette;
};
