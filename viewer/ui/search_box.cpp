/*
 * Runs a combo box that searches as the user types. The inner edit is taken over by CZorSearchEdit
 * when its first WM_CTLCOLOREDIT arrives, and that also puts the cue into the field. The cue is
 * real window text, so the m_bCueShown flag is what tells it from input, and it has to be right
 * whenever the text changes. Edit updates come back to the box through OnChildNotify, which looks
 * the text up in m_index and rebuilds the list from the matches.
 */
#include "viewer/ui/search_box.h"

#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// The scheme ids used here have the top bit set, so they are written as unsigned and cast to the
// int that GetSchemeColor takes.
w::COLORREF Scheme(unsigned id) {
  return GetSchemeColor(static_cast<int>(id));
}

}  // namespace

// ---- CZorSearchEdit ----

void CZorSearchEdit::PreSubclassWindow() {
  ui::Edit::PreSubclassWindow();
  // The flag is set before the text, so an update raised by SetWindowText is already recognised as
  // the cue in OnEditUpdate.
  m_bCueShown = !m_strCue.empty();
  if (m_bCueShown) ui::SetWindowText(m_hWnd, m_strCue.c_str());
}

// Does nothing if the field holds text or no cue was given. A start of -1 in EM_SETSEL removes the
// selection, so the cue does not appear highlighted.
void CZorSearchEdit::RestoreCueText() {
  if (ui::GetWindowTextLength(m_hWnd) != 0 || m_strCue.empty()) return;
  m_bCueShown = true;
  ui::SetWindowText(m_hWnd, m_strCue.c_str());
  SendMessage(w::EM_SETSEL, static_cast<w::WPARAM>(-1), 0);
  SendMessage(w::EM_SCROLLCARET);
}

w::LRESULT CZorSearchEdit::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  // A click, or a key typed over the cue (wherever the caret stands), starts from an empty field.
  const bool typed = message == w::WM_CHAR && wParam >= 0x20;
  if ((message == w::WM_LBUTTONDOWN || message == w::WM_LBUTTONDBLCLK || typed) && m_bCueShown) {
    // The cue is selected and cleared while m_bCueShown is still true, so OnEditUpdate ignores the
    // clearing. The flag then drops before the base class handles the message, so the typed
    // character counts as input.
    SendMessage(w::EM_SETSEL, 0, static_cast<w::LPARAM>(-1));
    SendMessage(w::EM_SCROLLCARET);
    SendMessage(w::WM_CLEAR);
    m_bCueShown = false;
  }
  return ui::Edit::WindowProc(message, wParam, lParam);
}

// ---- CZorSearchBox ----

CZorSearchBox::CZorSearchBox(const std::wstring& cue) : m_pEdit(std::make_unique<CZorSearchEdit>(cue)) {}

// The edit object dies with the box, so its window must be detached first. After WM_DESTROY has
// done this already, the handle check skips it.
CZorSearchBox::~CZorSearchBox() {
  if (m_pEdit && m_pEdit->m_hWnd) m_pEdit->UnsubclassWindow();
}

void CZorSearchBox::SetEntries(const std::vector<std::wstring>& entries) {
  m_index.SetEntries(entries);
}

void CZorSearchBox::RestoreCueText() {
  if (m_pEdit && m_pEdit->m_hWnd) m_pEdit->RestoreCueText();
}

int CZorSearchBox::SetCurSel(int index) {
  const int r = static_cast<int>(SendMessage(w::CB_SETCURSEL, static_cast<w::WPARAM>(index)));
  // Puts the caret at the start with nothing selected, so the chosen entry is not highlighted.
  SendMessage(w::CB_SETEDITSEL, 0, 0);
  return r;
}

void CZorSearchBox::PassToParent(w::UINT code) {
  if (ui::Window* parent = ui::Window::FromHandlePermanent(ui::GetParent(m_hWnd)))
    parent->OnCmdMsg(static_cast<w::UINT>(ui::GetDlgCtrlID(m_hWnd)), static_cast<int>(code), nullptr,
                     nullptr);
}

w::BOOL CZorSearchBox::OnEditUpdate() {
  // The cue text set into the field is no user input.
  if (m_pEdit && m_pEdit->IsCueShown()) return w::FALSE;
  // Runs once in the life of the box: the first input is cut to its first character and the caret
  // is set behind it, so "abc" becomes "a". The flag drops before the text is set, so a nested
  // update cannot enter here again.
  if (m_bFirstKeystroke) {
    m_bFirstKeystroke = false;
    const std::wstring typed = ui::GetWindowText(m_hWnd);
    ui::SetWindowText(m_hWnd, typed.substr(0, 1).c_str());
    SendMessage(w::CB_SETEDITSEL, 0, w::MAKELPARAM(1, 1));
  }
  m_strText = ui::GetWindowText(m_hWnd);
  if (!m_strText.empty()) {
    const std::vector<std::wstring> matches = m_index.FindMatches(m_strText);
    // Deleting from the end keeps the remaining indices valid.
    for (int i = GetCount() - 1; i >= 0; --i) DeleteItem(i);
    for (const std::wstring& m : matches) AddItem(m);
    ShowDropDown(w::TRUE);
    // The pointer can stay hidden when a list opens during typing, so the arrow is set explicitly.
    ui::SetCursor(ui::LoadCursor(nullptr, w::MAKEINTRESOURCE(w::IDC_ARROW)));
  } else {
    ShowDropDown(w::FALSE);
  }
  // Selects from the end of the typed text to the end of the field. If opening the list completed
  // "ab" to "abc", the "c" is selected and the next key replaces it; with nothing added, the caret
  // just stands at the end.
  SendMessage(w::CB_SETEDITSEL, 0,
              w::MAKELPARAM(static_cast<std::int32_t>(m_strText.size()), -1));
  return w::FALSE;
}

w::BOOL CZorSearchBox::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                     w::LRESULT* pResult) {
  if (message == w::WM_COMMAND) {
    const w::UINT code = w::HIWORD(wParam);
    // These two go to the parent's command handling directly, and TRUE ends their processing here.
    if (code == w::CBN_SETFOCUS || code == w::CBN_CLOSEUP) {
      PassToParent(code);
      return w::TRUE;
    }
    if (code == w::CBN_EDITUPDATE) return OnEditUpdate();
  }
  return CZorComboBox::OnChildNotify(message, wParam, lParam, pResult);
}

void CZorSearchBox::OnPaint() {
  w::PAINTSTRUCT ps;
  w::HDC paintDc = ui::BeginPaint(m_hWnd, &ps);
  ui::Dc target;
  target.Attach(paintDc);
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  {
    // The inner block ends the life of dc before target is detached and EndPaint releases the
    // paint DC it draws to.
    XMemDC dc(&target, client);
    // A frame colour of 0xFFFFFFFF stands for none set: face and frame then come from the scheme.
    // Otherwise the face takes the colour itself and the frame is derived from it.
    const bool standard = m_frameColor == 0xFFFFFFFF;
    const w::COLORREF face = standard ? Scheme(0x80000140) : m_frameColor;
    const w::COLORREF frame = standard ? Scheme(0x80000142) : ScaleColor(0.5, m_frameColor);
    const bool disabled = (ui::GetWindowLong(m_hWnd, w::GWL_STYLE) & w::WS_DISABLED) != 0;
    dc.FillSolidRect(&client, face);
    const int side = ui::GetSystemMetrics(w::SM_CXMENUCHECK);
    const int left = client.left + (client.right - client.left - side) / 2;
    const std::wstring text = ui::GetWindowText(m_hWnd);
    const Rect icon{client.right - side - 3, client.top + 4, client.right - 5, client.bottom - 2};
    // Loaded at the first paint and kept in statics for later ones. LR_SHARED icons belong to the
    // system and must not be destroyed here.
    static const w::HICON withText = static_cast<w::HICON>(
        ui::LoadImage(nullptr, w::MAKEINTRESOURCE(2470), w::IMAGE_ICON, 12, 12, w::LR_SHARED));
    static const w::HICON empty = static_cast<w::HICON>(
        ui::LoadImage(nullptr, w::MAKEINTRESOURCE(2471), w::IMAGE_ICON, 12, 12, w::LR_SHARED));
    if (w::HICON i = text.empty() ? empty : withText)
      DrawIconState(&dc, icon.left, icon.top, ui::GetSystemMetrics(w::SM_CXSMICON),
                    ui::GetSystemMetrics(w::SM_CYSMICON), i, true);
    dc.SetTextColor(disabled ? ui::GetSysColor(w::COLOR_GRAYTEXT) : Scheme(0x80000143));
    dc.SetBkColor(face);
    dc.SetBkMode(w::OPAQUE);
    w::HGDIOBJ old = dc.SelectObject(GetFont());
    Rect t{client.left + 1 + 2, client.top + 1, left - 1, client.bottom - 1};
    dc.DrawText(text, &t, w::DT_SINGLELINE | w::DT_VCENTER);
    dc.SelectObject(old);
    // Drawn last so that neither the fill nor the opaque text background covers the frame.
    FrameRectColor(dc.m_hDC, client, frame);
  }
  target.Detach();
  ui::EndPaint(m_hWnd, &ps);
}

w::LRESULT CZorSearchBox::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  switch (message) {
    case w::WM_LBUTTONDOWN:
      // A click on the box drops the selection and empties the list, which the next edit update
      // fills again.
      SendMessage(w::CB_SETCURSEL, static_cast<w::WPARAM>(-1));
      ResetContent();
      return 0;  // a click on the face does not open the list
    case w::WM_LBUTTONDBLCLK:
      return 0;
    case w::WM_CTLCOLOREDIT: {
      auto edit = reinterpret_cast<ui::Hwnd>(lParam);
      // lParam is the handle of the edit about to be drawn. The m_hWnd check makes this happen
      // once, as later messages find the edit already subclassed.
      if (m_pEdit && !m_pEdit->m_hWnd && edit && edit != m_hWnd) m_pEdit->SubclassWindow(edit);
      break;
    }
    case w::WM_DESTROY:
      if (m_pEdit && m_pEdit->m_hWnd) m_pEdit->UnsubclassWindow();
      break;
    default:
      break;
  }
  return CZorComboBox::WindowProc(message, wParam, lParam);
}
