// The bases of the viewer's property sheets and pages: CZorPropertySheet adds the program's
// caption and frame (the dialog companion), membership in the modal pop-ups and the
// application-state listeners, the navigation tree's colours and page activation calls to
// pages that take part in user-interface updates; CModelessPropertySheet runs like a modal
// sheet but leaves its owner enabled.
#pragma once

#include "platform/ui/commdlg/propsheet.h"
#include "viewer/core/app_visibility.h"
#include "viewer/ui/dialog_bases.h"

// The update-client interface of the user-command layer: a page told when it is entered
// (true) and left (false).
class CUIUpdateClient {
 public:
  virtual ~CUIUpdateClient() = default;
  virtual void OnActivate(bool active) { (void)active; }
};

class CZorPropertyPage : public plat::ui::PropertyPage {
 public:
  CZorPropertyPage() = default;
  CZorPropertyPage(plat::ui::win::UINT templateId, plat::ui::win::UINT captionId)
      : plat::ui::PropertyPage(templateId, captionId) {}
};

class CZorPropertySheet : public plat::ui::PropertySheet, public CZorAppWnd, public CModalPopUp {
 public:
  CZorPropertySheet(const wchar_t* caption, plat::ui::Window* parent = nullptr,
                    plat::ui::win::UINT selectPage = 0);
  ~CZorPropertySheet() override;

  plat::ui::win::INT_PTR DoModal() override;
  plat::ui::win::BOOL OnInitDialog() override;
  // Switches to a page with the activation calls (a page already active: the switch only).
  virtual plat::ui::win::BOOL OnActivatePage(plat::ui::PropertyPage* page);
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  CZorDialogImpl& Impl() { return m_impl; }
  ModalPopUpSlot& Slot() { return m_slot; }

 protected:
  CZorDialogImpl m_impl;
  ModalPopUpSlot m_slot = nullptr;
  bool m_attached = false;
  plat::ui::PropertyPage* m_leaving = nullptr;
};

class CModelessPropertySheet : public CZorPropertySheet {
 public:
  using CZorPropertySheet::CZorPropertySheet;
  plat::ui::win::INT_PTR DoModal() override;
  plat::ui::win::BOOL ContinueModal() override;
};

// The anonymisation dialog of the media module owns the tab pages below; only its address is
// kept here.
class CCDAnonymizeDlg;

// The base of the CD anonymisation dialog's tab pages: keeps the owning dialog; its position
// changes take the translated windows' handling (no showing while the application is hidden).
class CCDAnonTabDlg : public CZorDialogEx {
 public:
  CCDAnonTabDlg(plat::ui::win::UINT templateId, plat::ui::Window* parent, CCDAnonymizeDlg* owner)
      : CZorDialogEx(templateId, parent), m_pOwner(owner) {}
  CCDAnonymizeDlg* GetAnonymizeDlg() const { return m_pOwner; }
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 protected:
  CCDAnonymizeDlg* m_pOwner;
};
