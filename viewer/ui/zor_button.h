// CZorButton: the program's owner-drawn push button with three looks (skinned, classic and the
// scheme look), an optional toggle state, an icon or image-strip cell, a drop-down menu, and
// its own command id, sent to its parent and kept enabled and checked through the command
// update (CZorButtonCmdUI).
#pragma once

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"
#include "platform/ui/menu.h"

// Fills a button's drop-down menu before it is shown.
class IMenuBuilder {
 public:
  virtual ~IMenuBuilder() = default;
  // Called at each click that opens the menu, with a popup just created or emptied, so every item
  // has to be added each time. The menu does not pass to the builder.
  virtual void BuildMenu(plat::ui::Menu* menu) = 0;
};

class CZorButton;

// Applies a command update to the control in m_pOther. Enable works on any window, while SetCheck
// needs a plat::ui::Button; both do nothing to a control without a window.
class CZorButtonCmdUI : public plat::ui::CmdUI {
 public:
  void Enable(plat::ui::win::BOOL on = plat::ui::win::TRUE) override;
  void SetCheck(int check = 1) override;
};

class CZorButton : public plat::ui::Button {
 public:
  CZorButton();
  ~CZorButton() override;

  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item) override;
  virtual void SetCheck(bool checked);
  virtual void SetMenu(plat::ui::Menu* menu, plat::ui::Window* target);
  virtual void SetMenuBuilder(IMenuBuilder* builder, plat::ui::Window* target);
  virtual void SetNoCommand(bool noCommand);
  virtual void UpdateFromCommandUI();
  virtual void DrawFace(plat::ui::Dc* dc, const plat::ui::Rect& rect, bool enabled);
  // The window may be gone when this returns, so an override must check it before touching
  // members.
  virtual void OnLButtonUp(plat::ui::win::UINT flags, plat::ui::Point point);

  void SetSchemeLook(bool noToggle);
  void SetSkinned(bool skinned);
  void SetDrawImage(bool draw);
  void SetImageStrip(plat::ui::win::HBITMAP strip, plat::ui::win::HBITMAP disabled, int cellWidth,
                     int index);
  void SetCommandId(plat::ui::win::UINT id);
  void SetOwnFont(bool own);
  void SetIcon(plat::ui::win::HICON icon, int cx, int cy);
  void SetBigFont(bool big);
  // Stores the flag without repainting. The window region follows at the next size or frame
  // change, so set this before the window gets its size.
  void SetRounded(bool rounded) { m_bRounded = rounded; }
  // Takes effect at the next paint; a negative width means the system's edge width.
  void SetEdgeWidth(int width) { m_nEdgeWidth = width; }

  bool IsChecked() const { return m_bChecked; }
  plat::ui::win::UINT GetCommandId() const { return m_nCommandId; }
  const std::wstring& GetCaption();
  bool IsHot() const { return m_bHot; }
  bool IsSchemed() const { return m_bSchemed; }
  plat::ui::Size GetIconSize() const { return plat::ui::Size{m_cxIcon, m_cyIcon}; }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  void PreSubclassWindow() override;
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;

 protected:
  void OnLButtonDown(plat::ui::win::UINT flags, plat::ui::Point point);
  void OnMouseMove(plat::ui::win::UINT flags, plat::ui::Point point);
  void Repaint();
  bool Visible() const;
  void DrawSkinned(plat::ui::Dc* dc, const plat::ui::Rect& rect, bool pressed, int offset,
                   bool enabled);
  void DrawClassic(plat::ui::Dc* dc, const plat::ui::Rect& rect, bool pressed, int offset,
                   bool enabled);
  void DrawScheme(plat::ui::Dc* dc, const plat::ui::Rect& rect, bool pressed, bool focused,
                  bool enabled);
  void DrawImage(plat::ui::Dc* dc, plat::ui::Rect area, bool enabled, bool centred);
  void DrawDropArrow(plat::ui::Dc* dc, int x, int y, plat::ui::win::COLORREF m,
                     plat::ui::win::COLORREF e);
  bool HasDropArrow();

  // The text as GetCaption last read it; a change of the window text does not reach it until the
  // next call.
  std::wstring m_strCaption;
  int m_nEdgeWidth = -1;
  plat::ui::win::HICON m_hIcon = nullptr;
  plat::ui::win::HICON m_hDisabledIcon = nullptr;
  bool m_bChecked = false;
  bool m_bHot = false;
  bool m_bSkinned = false;
  bool m_bBigFont = false;
  // Switches the check state off: clicks do not set it and SetCheck returns at once.
  bool m_bNoToggle = false;
  // Clicks send no WM_COMMAND, but a menu still opens.
  bool m_bNoCommand = false;
  // Read by the skinned look only; the other two draw an image whenever there is one.
  bool m_bDrawImage = false;
  bool m_bSchemeLook = false;
  bool m_bGradientFace = false;
  bool m_bRounded = false;
  bool m_bSpare = true;
  bool m_bOwnFont = true;
  bool m_bSchemed = false;
  bool m_bInPosChanging = false;
  bool m_bDropArrow = true;
  int m_cxIcon = 0, m_cyIcon = 0;
  plat::ui::Menu* m_pMenu = nullptr;
  // True only for a menu created for the builder; decides whether SetMenu and the destructor
  // delete m_pMenu.
  bool m_bOwnMenu = false;
  IMenuBuilder* m_pMenuBuilder = nullptr;
  plat::ui::Window* m_pMenuTarget = nullptr;
  plat::ui::win::HBITMAP m_hImageStrip = nullptr;
  plat::ui::win::HBITMAP m_hDisabledImageStrip = nullptr;
  int m_nImageIndex = 0;
  int m_nImageCellWidth = 0;
  int m_nSpare = -1;
  // Stays true from press to release, even with the pointer outside; m_bPressedLook needs the
  // pointer inside as well.
  bool m_bMouseDown = false;
  bool m_bPressedLook = false;
  // 0 means no command: clicks send nothing and idle updates go to the base class.
  plat::ui::win::UINT m_nCommandId = 0;
};

// How a button's drop-down menu is shown (the application's popup tracking); the default
// tracks it with the window system's TrackPopupMenu. Returns the chosen command (0: none).
using PopupMenuTracker = plat::ui::win::BOOL (*)(plat::ui::win::HMENU menu, plat::ui::win::UINT flags,
                                                 int x, int y, plat::ui::Window* target);
void SetPopupMenuTracker(PopupMenuTracker tracker);
