// A table of thin window-call wrappers behind an interface, so that callers can be given
// another table in tests. The process-wide instance is made on first use and never destroyed.
#pragma once

#include <string>

#include "platform/ui/wnd.h"

// Code that holds a reference to this type works with whichever table it is given. Targets are
// passed as framework window objects, except in IsWindow and one SetForegroundWindow overload,
// which take a raw handle. Each operation is pure virtual, so a new one must be implemented in
// every concrete table before that table can be created.
class IMFCWrapperInterface {
 public:
  using Window = plat::ui::Window;
  using Hwnd = plat::ui::Hwnd;
  using Rect = plat::ui::Rect;
  using UINT = plat::ui::win::UINT;
  using WPARAM = plat::ui::win::WPARAM;
  using LPARAM = plat::ui::win::LPARAM;
  using LRESULT = plat::ui::win::LRESULT;
  using BOOL = plat::ui::win::BOOL;

  // Virtual, so that a table deleted through this interface runs its own destructor.
  virtual ~IMFCWrapperInterface() = default;
  virtual void GetClientRect(Window* w, Rect* rect) = 0;
  virtual void GetWindowRect(Window* w, Rect* rect) = 0;
  // Returns after the receiver has handled the message, so lParam may point to the caller's local
  // data.
  virtual LRESULT SendMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Returns before the message is handled, so whatever wParam or lParam point to must outlive the
  // call; a pointer to a local variable does not.
  virtual BOOL PostMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual Window* GetDlgItem(Window* w, int id) = 0;
  // Checks one button and clears the others from first to last, so the group's identifiers must be
  // consecutive.
  virtual void CheckRadioButton(Window* w, int first, int last, int check) = 0;
  // Gives the identifier of the checked button, not its position in the group; 0 means none, so 0
  // cannot serve as a button identifier.
  virtual int GetCheckedRadioButton(Window* w, int first, int last) = 0;
  virtual BOOL EnableWindow(Window* w, BOOL enable) = 0;
  // Works on combo boxes only, since the implementation sends a combo box message. The index
  // counts from 0, and -1 means no selection.
  virtual int GetCurSel(Window* w) = 0;
  virtual BOOL SetForegroundWindow(Window* w) = 0;
  virtual BOOL IsIconic(Window* w) = 0;
  virtual Window* GetParent(Window* w) = 0;
  virtual BOOL IsRectEmpty(const Rect& rect) = 0;
  virtual BOOL IsWindowVisible(Window* w) = 0;
  // The rectangle holds edges, not a size: parent client coordinates for a child window, screen
  // coordinates for a top-level one.
  virtual void MoveWindow(Window* w, const Rect& rect, BOOL repaint) = 0;
  virtual void SetWindowText(Window* w, const wchar_t* text) = 0;
  // The flags can cancel parts of the call; with SWP_NOMOVE, for example, x and y are ignored.
  virtual BOOL SetWindowPos(Window* w, Hwnd insertAfter, int x, int y, int cx, int cy, UINT flags) = 0;
  // Returns the window that had the focus before, not the one that receives it.
  virtual Hwnd SetFocus(Window* w) = 0;
  virtual Hwnd FindWindow(const wchar_t* className, const wchar_t* title) = 0;
  // The result tells whether the window was visible before the call, not whether the call
  // succeeded.
  virtual BOOL ShowWindow(Window* w, int command) = 0;
  virtual BOOL IsWindow(Hwnd hwnd) = 0;
  // Overloads the window-object form above. A bare nullptr fits both, so a caller must pass a
  // typed pointer.
  virtual BOOL SetForegroundWindow(Hwnd hwnd) = 0;
  virtual Window* GetMainWnd() = 0;
  virtual Window* GetParentFrame(Window* w) = 0;
  virtual int GetColumnWidth(Window* list, int column) = 0;
  // The count is in characters and includes the terminating null: a buffer of 10 holds at most 9
  // characters of text.
  virtual int GetWindowText(Window* w, wchar_t* buffer, int count) = 0;
  // The pointer must be to a list-view item structure whose mask and item index the caller has
  // filled in; the untyped parameter lets the compiler accept anything else.
  virtual BOOL GetItem(Window* list, void* item) = 0;
  virtual LPARAM GetItemData(Window* list, int item) = 0;
  virtual int GetHeaderItemCount(Window* header) = 0;
  virtual BOOL SetBkColor(Window* list, plat::ui::win::COLORREF colour) = 0;
  // Leaves out the terminating null, so a buffer for GetWindowText needs one character more.
  virtual int GetWindowTextLength(Window* w) = 0;
  virtual std::wstring GetDlgItemText(Window* dialog, int id) = 0;
  virtual UINT IsDlgButtonChecked(Window* dialog, int id) = 0;
  virtual int GetItemCount(Window* list) = 0;
  // Turning redraw off must be paired with turning it on again, or the window stops showing its
  // changes; an invalidate afterwards repaints what changed meanwhile.
  virtual void SetRedraw(Window* w, BOOL redraw) = 0;
  virtual BOOL DeleteAllItems(Window* list) = 0;
  // Returns the index of the new item, or -1 on failure. Use that index for later calls, since a
  // sorting list may place the item elsewhere.
  virtual int InsertItem(Window* list, int item, const wchar_t* text) = 0;
  virtual BOOL SetItemImage(Window* list, int item, int image) = 0;
  // Only the bits set in mask change. A state of 0 with the selection bit in mask deselects the
  // item and leaves its focus alone.
  virtual BOOL SetItemState(Window* list, int item, UINT state, UINT mask) = 0;
  // A null rectangle marks the whole client area for repainting.
  virtual BOOL InvalidateRect(Window* w, const Rect* rect, BOOL erase) = 0;
  virtual BOOL UpdateWindow(Window* w) = 0;
  virtual Window* GetHeaderCtrl(Window* list) = 0;
  // TRUE moves the values from the controls into the dialog's members, FALSE the other way.
  virtual BOOL UpdateData(Window* w, BOOL saveAndValidate) = 0;
  // The state-image index of an item (LVIS_STATEIMAGEMASK shifted by 12, minus 1).
  virtual int GetStateImage(Window* list, int item) = 0;
  virtual LPARAM GetItemDataOf(Window* list, int item) = 0;
  virtual BOOL EndDialog(Window* dialog, int result) = 0;
  virtual BOOL BringWindowToTop(Window* w) = 0;
};

// Forwards to the real window API. It has no state, so the shared instance and a separately made
// object behave alike.
class CMFCWrapper : public IMFCWrapperInterface {
 public:
  // Returns the concrete type, but the reference converts to IMFCWrapperInterface, which is the
  // type to store where the table must be replaceable. Callers must not delete it.
  static CMFCWrapper& Instance();

  void GetClientRect(Window* w, Rect* rect) override;
  void GetWindowRect(Window* w, Rect* rect) override;
  LRESULT SendMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PostMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam) override;
  Window* GetDlgItem(Window* w, int id) override;
  void CheckRadioButton(Window* w, int first, int last, int check) override;
  int GetCheckedRadioButton(Window* w, int first, int last) override;
  BOOL EnableWindow(Window* w, BOOL enable) override;
  int GetCurSel(Window* w) override;
  BOOL SetForegroundWindow(Window* w) override;
  BOOL IsIconic(Window* w) override;
  Window* GetParent(Window* w) override;
  BOOL IsRectEmpty(const Rect& rect) override;
  BOOL IsWindowVisible(Window* w) override;
  void MoveWindow(Window* w, const Rect& rect, BOOL repaint) override;
  void SetWindowText(Window* w, const wchar_t* text) override;
  BOOL SetWindowPos(Window* w, Hwnd insertAfter, int x, int y, int cx, int cy, UINT flags) override;
  Hwnd SetFocus(Window* w) override;
  Hwnd FindWindow(const wchar_t* className, const wchar_t* title) override;
  BOOL ShowWindow(Window* w, int command) override;
  BOOL IsWindow(Hwnd hwnd) override;
  BOOL SetForegroundWindow(Hwnd hwnd) override;
  Window* GetMainWnd() override;
  Window* GetParentFrame(Window* w) override;
  int GetColumnWidth(Window* list, int column) override;
  int GetWindowText(Window* w, wchar_t* buffer, int count) override;
  BOOL GetItem(Window* list, void* item) override;
  LPARAM GetItemData(Window* list, int item) override;
  int GetHeaderItemCount(Window* header) override;
  BOOL SetBkColor(Window* list, plat::ui::win::COLORREF colour) override;
  int GetWindowTextLength(Window* w) override;
  std::wstring GetDlgItemText(Window* dialog, int id) override;
  UINT IsDlgButtonChecked(Window* dialog, int id) override;
  int GetItemCount(Window* list) override;
  void SetRedraw(Window* w, BOOL redraw) override;
  BOOL DeleteAllItems(Window* list) override;
  int InsertItem(Window* list, int item, const wchar_t* text) override;
  BOOL SetItemImage(Window* list, int item, int image) override;
  BOOL SetItemState(Window* list, int item, UINT state, UINT mask) override;
  BOOL InvalidateRect(Window* w, const Rect* rect, BOOL erase) override;
  BOOL UpdateWindow(Window* w) override;
  Window* GetHeaderCtrl(Window* list) override;
  BOOL UpdateData(Window* w, BOOL saveAndValidate) override;
  int GetStateImage(Window* list, int item) override;
  LPARAM GetItemDataOf(Window* list, int item) override;
  BOOL EndDialog(Window* dialog, int result) override;
  BOOL BringWindowToTop(Window* w) override;
};
