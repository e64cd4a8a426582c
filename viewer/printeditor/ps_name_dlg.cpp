/*
 * Runs two dialogs: one asks for a presentation state's label and description, the other reports a
 * different monitor configuration. The name dialog filters the label as it is typed and tests it
 * again on OK; its public members carry the values in before DoModal and out after OK.
 * AskMonitorConfiguration opens the notice and shares a map of answers and a nesting depth with
 * BeginMonitorQuestions and EndMonitorQuestions. Those two calls must be paired, as answers are
 * reused only between them. Small layout helpers hide, move and shrink parts of the templates.
 */
#include "viewer/printeditor/ps_name_dlg.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "platform/base/format.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/monitors.h"
#include "platform/ui/prompt.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_engine.h"
#include "viewer/printeditor/pp_print.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

std::wstring Text(unsigned int id) {
  PPKeepResourcesLinked();
  return CTransEngine::GetInstance()->LoadString(id);
}

std::wstring ItemText(ui::Hwnd dialog, int id) {
  const ui::Hwnd item = ui::GetDlgItem(dialog, id);
  const int n = ui::GetWindowTextLength(item);
  // One extra place takes the terminating null, which the resize removes again.
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  ui::GetWindowText(item, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::wstring Trim(const std::wstring& s) {
  // Blanks inside the text stay: " A B " gives "A B". A text of blanks only returns early, since
  // there is no first position to count from.
  const auto first = s.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  return s.substr(first, s.find_last_not_of(L" \t\r\n") - first + 1);
}

void ReplaceAll(std::wstring& s, const std::wstring& from, const std::wstring& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (std::size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  // The size test has to come first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
         });
}

// Dialog rectangles relative to the dialog's client area.
ui::Rect ChildRect(ui::Hwnd dialog, ui::Hwnd child) {
  // GetWindowRect answers in screen coordinates, while SetWindowPos places a child in its parent's
  // client coordinates.
  ui::Rect r;
  ui::GetWindowRect(child, &r);
  ui::Point tl{r.left, r.top}, br{r.right, r.bottom};
  ui::ScreenToClient(dialog, &tl);
  ui::ScreenToClient(dialog, &br);
  return {tl.x, tl.y, br.x, br.y};
}

void MoveChild(ui::Hwnd dialog, int id, int dy) {
  const ui::Hwnd child = ui::GetDlgItem(dialog, id);
  if (!child) return;
  const ui::Rect r = ChildRect(dialog, child);
  ui::SetWindowPos(child, nullptr, r.left, r.top + dy, 0, 0, w::SWP_NOSIZE | w::SWP_NOZORDER | w::SWP_NOACTIVATE);
}

void Lower(ui::Hwnd dialog, int by) {
  ui::Rect r;
  ui::GetWindowRect(dialog, &r);
  ui::SetWindowPos(dialog, nullptr, 0, 0, r.Width(), r.Height() - by,
                   w::SWP_NOMOVE | w::SWP_NOZORDER | w::SWP_NOACTIVATE);
}

void Hide(ui::Hwnd dialog, int id) { ui::ShowWindow(ui::GetDlgItem(dialog, id), w::SW_HIDE); }

// Moves the dialog inside the monitor under the pointer.
void OntoPointerMonitor(ui::Hwnd dialog) {
  ui::Point cursor;
  if (!ui::GetCursorPos(&cursor)) return;
  w::MONITORINFO info{};
  if (!ui::GetMonitorInfo(ui::MonitorFromPoint(cursor, w::MONITOR_DEFAULTTONEAREST), &info)) return;
  const ui::Rect& m = info.rcWork;
  ui::Rect r;
  ui::GetWindowRect(dialog, &r);
  // A dialog wholly inside the work area stays where it is, any other is centred: 400 by 300 in an
  // area of 1920 by 1040 at 0, 0 goes to 760, 370.
  if (r.left >= m.left && r.top >= m.top && r.right <= m.right && r.bottom <= m.bottom) return;
  ui::SetWindowPos(dialog, nullptr, m.left + (m.Width() - r.Width()) / 2, m.top + (m.Height() - r.Height()) / 2, 0, 0,
                   w::SWP_NOSIZE | w::SWP_NOZORDER | w::SWP_NOACTIVATE);
}

// The answers of the open batch of monitor questions (user-interface thread only).
std::map<std::wstring, int> g_answers;
// Batches can nest; kept answers are looked up only while this is above 0.
int g_questionDepth = 0;

}  // namespace

std::wstring CleanPresentationStateLabel(const std::wstring& label) {
  std::wstring out;
  // Lower-case letters are dropped and not raised: "Ab_1" gives "A_1".
  for (wchar_t c : label)
    if ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || c == L' ' || c == L'_') out += c;
  return out;
}

bool IsReservedPresentationStateLabel(const std::wstring& label) {
  auto starts = [&](const wchar_t* prefix) {
    const std::wstring p(prefix);
    // A label shorter than the prefix cannot match, so "QC" is free while "qc_1" is reserved.
    return label.size() >= p.size() && SameNoCase(label.substr(0, p.size()), p);
  };
  return starts(L"K_") || starts(L"K-") || starts(L"QC_") || starts(L"DP_");
}

CPresentationStateNameDialog::CPresentationStateNameDialog(IPSStudyLabels* study, int form, ui::Window* parent)
    : CZorDialogEx(kTemplateId, parent), m_pStudy(study), m_form(form) {
  PPKeepResourcesLinked();
}

void CPresentationStateNameDialog::Shift(int id, int dy) { MoveChild(m_hWnd, id, dy); }

w::BOOL CPresentationStateNameDialog::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  ui::SendMessage(ui::GetDlgItem(m_hWnd, kLabel), w::EM_LIMITTEXT, 16, 0);
  ui::SendMessage(ui::GetDlgItem(m_hWnd, kDescription), w::EM_LIMITTEXT, 64, 0);
  // EM_LIMITTEXT bounds what the user enters and not what the program sets, so a longer preset
  // label is not cut.
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kLabel), m_label.c_str());
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kDescription), m_description.c_str());
  ui::CheckDlgButton(m_hWnd, kLocalToo, m_localToo ? w::BST_CHECKED : w::BST_UNCHECKED);
  // These are the distances by which parts move up over hidden controls. In form 3 the buttons
  // rise by 40, the note by 30, and the dialog loses 40 in height; form 2 shows everything and
  // moves nothing.
  int buttons = 0, note = 0, lower = 0;
  switch (m_form) {
    case 1:
      Hide(m_hWnd, kRemoteIcon);
      Hide(m_hWnd, kRemoteNote);
      buttons = lower = 50;
      break;
    case 2:
      break;
    case 3:
      Hide(m_hWnd, kLocalToo);
      buttons = lower = 40;
      note = 30;
      break;
    default:
      Hide(m_hWnd, kLocalToo);
      Hide(m_hWnd, kRemoteIcon);
      Hide(m_hWnd, kRemoteNote);
      buttons = 60;
      lower = 50;
      break;
  }
  if (buttons) {
    Shift(w::IDOK, -buttons);
    Shift(w::IDCANCEL, -buttons);
  }
  if (note) {
    Shift(kRemoteIcon, -note);
    Shift(kRemoteNote, -note);
  }
  if (lower) Lower(m_hWnd, lower);
  OntoPointerMonitor(m_hWnd);
  return w::TRUE;
}

w::BOOL CPresentationStateNameDialog::OnCommand(w::WPARAM wParam, w::LPARAM lParam) {
  if (w::LOWORD(wParam) == kLabel && w::HIWORD(wParam) == w::EN_CHANGE) {
    const std::wstring typed = ItemText(m_hWnd, kLabel);
    const std::wstring clean = CleanPresentationStateLabel(typed);
    // Writing back only a changed text leaves the caret alone during normal typing, and it ends
    // the round when the write itself raises EN_CHANGE, since cleaned text stays equal when
    // cleaned again.
    if (clean != typed) {
      const ui::Hwnd edit = ui::GetDlgItem(m_hWnd, kLabel);
      ui::SetWindowText(edit, clean.c_str());
      // Setting the text resets the caret, so it is put at the end for typing to go on.
      ui::SendMessage(edit, w::EM_SETSEL, clean.size(), static_cast<w::LPARAM>(clean.size()));
    }
    return w::TRUE;
  }
  return CZorDialogEx::OnCommand(wParam, lParam);
}

void CPresentationStateNameDialog::Refuse(unsigned int message) {
  ui::MessageBox(m_hWnd, Text(message), L"", w::MB_OK);
  ui::SetFocus(ui::GetDlgItem(m_hWnd, kLabel));
}

void CPresentationStateNameDialog::OnOK() {
  const std::wstring typed = ItemText(m_hWnd, kLabel);
  std::wstring description = ItemText(m_hWnd, kDescription);
  const std::wstring label = Trim(CleanPresentationStateLabel(typed));
  if (label.empty()) {
    ui::SetWindowText(ui::GetDlgItem(m_hWnd, kLabel), typed.c_str());
    Refuse(788);
    return;
  }
  // Both orders of a carriage return and line feed pair become one line feed before the
  // description is handed back.
  ReplaceAll(description, L"\r\n", L"\n");
  ReplaceAll(description, L"\n\r", L"\n");
  if (IsReservedPresentationStateLabel(label)) {
    Refuse(43155);
    return;
  }
  // Without a study there are no labels to compare with, and only the rules on the text itself
  // apply.
  if (m_pStudy) {
    for (const std::wstring& existing : m_pStudy->GetPresentationStateLabels())
      if (SameNoCase(existing, label)) {
        Refuse(792);
        return;
      }
  }
  // The members change only after all tests have passed, so a refused or cancelled entry leaves
  // the caller's values as they were.
  m_label = label;
  m_description = description;
  m_localToo = ui::IsDlgButtonChecked(m_hWnd, kLocalToo) == w::BST_CHECKED;
  EndDialog(w::IDOK);
}

CPresentationStateMessageBox::CPresentationStateMessageBox(const SPSMonitorRequest& request, ui::Window* parent)
    : CZorDialogEx(kTemplateId, parent), m_request(request) {
  PPKeepResourcesLinked();
}

w::BOOL CPresentationStateMessageBox::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  ui::SendMessage(ui::GetDlgItem(m_hWnd, kIcon), w::STM_SETICON,
                  reinterpret_cast<w::WPARAM>(ui::LoadIcon(nullptr, w::IDI_WARNING)), 0);
  // The control's own template text serves as the format. The creator takes the place of the first
  // %s, and a text without one is shown unchanged.
  const std::wstring format = ItemText(m_hWnd, kText);
  std::wstring text = format;
  if (const auto at = format.find(L"%s"); at != std::wstring::npos)
    text = format.substr(0, at) + m_request.creator + format.substr(at + 2);
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kText), text.c_str());
  // The buttons move up to the second radio button, which goes with the first.
  const ui::Rect radio = ChildRect(m_hWnd, ui::GetDlgItem(m_hWnd, kIgnore));
  const ui::Rect ok = ChildRect(m_hWnd, ui::GetDlgItem(m_hWnd, w::IDOK));
  // Both places are measured before anything moves: with OK at 150 and the radio button at 110,
  // the buttons rise by 40 and the dialog loses the same 40.
  const int dy = ok.top - radio.top;
  MoveChild(m_hWnd, w::IDOK, -dy);
  MoveChild(m_hWnd, w::IDCANCEL, -dy);
  Lower(m_hWnd, dy);
  Hide(m_hWnd, kUseSaved);
  Hide(m_hWnd, kIgnore);
  // The radio buttons are hidden but OnOK still reads them, so checking kIgnore here makes OK
  // answer kContinueWithoutPositions.
  ui::CheckRadioButton(m_hWnd, kUseSaved, kIgnore, kIgnore);
  CenterWindow();
  return w::TRUE;
}

void CPresentationStateMessageBox::OnOK() {
  EndDialog(ui::IsDlgButtonChecked(m_hWnd, kIgnore) == w::BST_CHECKED ? kContinueWithoutPositions : w::IDOK);
}

int AskMonitorConfiguration(const SPSMonitorRequest& request) {
  if (g_questionDepth > 0)
    if (auto it = g_answers.find(request.key); it != g_answers.end()) return it->second;
  CPresentationStateMessageBox box(request, ui::GetMainWnd());
  const int answer = static_cast<int>(box.DoModal());
  // A cancel is kept like any other answer. An answer given outside a batch is stored too, but it
  // is not looked up and the next outermost batch clears it.
  g_answers[request.key] = answer;
  return answer;
}

void BeginMonitorQuestions() {
  // Only the outermost call clears, so after Begin, Begin, End the answers stay usable until the
  // second End.
  if (g_questionDepth++ == 0) g_answers.clear();
}

void EndMonitorQuestions() {
  // An End without a Begin does nothing, which keeps the depth from going below 0.
  if (g_questionDepth > 0 && --g_questionDepth == 0) g_answers.clear();
}
