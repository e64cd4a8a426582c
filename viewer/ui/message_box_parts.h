// Small classes that give platform windows the program's look: the message-box button
// (CZorMsgboxButton, painted by a CZorSimpleButton and left alone by the control hooks), the
// progress bar on the window colour (CZorProgressCtrl), and CloseActivePopupMenu.
#pragma once

#include "platform/ui/controls/wrappers.h"
#include "viewer/core/trans_message_box.h"
#include "viewer/ui/dialog_bases.h"
#include "viewer/ui/subclass_controls.h"

// The dialog class of every translated message box: the program's own caption and frame
// through the dialog companion.
class CZorMessageBox : public CTransMessageBox {
  UI_DECLARE_DYNCREATE(CZorMessageBox)
 public:
  plat::ui::win::BOOL OnInitDialog() override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  CZorDialogImpl& Impl() { return m_impl; }

 private:
  CZorDialogImpl m_impl;
  bool m_attached = false;
};

class CZorMsgboxButton : public CTransButton {
  UI_DECLARE_DYNCREATE(CZorMsgboxButton)
 public:
  plat::ui::win::BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                             const plat::ui::Rect& rect, plat::ui::Window* parent,
                             plat::ui::win::UINT id, void* context = nullptr) override;
  void PreSubclassWindow() override;
  CZorSimpleButton& Painter() { return m_painter; }

 private:
  CZorSimpleButton m_painter;
};

class CZorProgressCtrl : public plat::ui::ProgressCtrl {
 public:
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
};

// Ends the calling thread's open pop-up menu; FALSE when none is open.
plat::ui::win::BOOL CloseActivePopupMenu();
