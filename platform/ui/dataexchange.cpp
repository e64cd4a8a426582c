// The framework's data exchange and validation over dialog controls.
#include <cstdio>
#include <limits>
#include <cwchar>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/prompt.h"

namespace plat::ui {

using namespace win;

namespace {

// Strips spaces and tabs at both ends; blank text gives an empty string. For " 12 " b is 1 and the
// last kept index is 2, so the length is 2 - 1 + 1 = 2.
std::wstring Trimmed(const std::wstring& s) {
  const auto b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return {};
  return s.substr(b, s.find_last_not_of(L" \t") - b + 1);
}

// Never returns: Fail() puts the focus back on the control and throws, which ends the whole
// exchange.
[[noreturn]] void Tell(DataExchange* dx, const std::wstring& text) {
  MessageBox(SafeHwnd(dx->m_pDlgWnd), text, L"", MB_OK | MB_ICONEXCLAMATION);
  dx->Fail();
}

std::wstring Replace(std::wstring text, const std::wstring& a, const std::wstring& b) {
  const auto i = text.find(L"%1");
  if (i != std::wstring::npos) text.replace(i, 2, a);
  const auto j = text.find(L"%2");
  if (j != std::wstring::npos) text.replace(j, 2, b);
  return text;
}

std::wstring Number(double v) {
  wchar_t buf[64];
  // Fifteen significant digits are what a double holds reliably, so 0.1 shows as 0.1 without a
  // binary tail.
  std::swprintf(buf, 64, L"%.*g", 15, v);
  return buf;
}

// Shared body of the integer DDX_Text overloads. When saving, value is written only after the
// whole text parses and fits T, so a refused entry leaves it as it was.
template <class T>
void TextInteger(DataExchange* dx, int id, T& value, bool isSigned) {
  Hwnd c = dx->PrepareEditCtrl(id);
  if (!dx->m_bSaveAndValidate) {
    SetWindowText(c, std::to_wstring(value).c_str());
    return;
  }
  const std::wstring s = Trimmed(GetWindowText(c));
  try {
    std::size_t used = 0;
    if (isSigned) {
      // Empty text, text without digits and numbers too large for long long make stoll throw; the
      // catch below leads to the same message as a failed check.
      const long long v = std::stoll(s, &used, 10);
      // used counts the characters parsed. For "12x" it is 2 while the size is 3, so trailing text
      // is refused.
      if (used == s.size() && v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
          v <= static_cast<long long>(std::numeric_limits<T>::max())) {
        value = static_cast<T>(v);
        return;
      }
    } else if (!s.empty() && s[0] != L'-') {
      // stoull would accept "-1" and wrap it to a huge value, which is why a leading minus is
      // turned away first.
      const unsigned long long v = std::stoull(s, &used, 10);
      if (used == s.size() && v <= static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
        value = static_cast<T>(v);
        return;
      }
    }
  } catch (const std::exception&) {
  }
  Tell(dx, L"Please enter an integer.");
}

template <class T>
void TextFloat(DataExchange* dx, int id, T& value) {
  Hwnd c = dx->PrepareEditCtrl(id);
  if (!dx->m_bSaveAndValidate) {
    SetWindowText(c, Number(static_cast<double>(value)).c_str());
    return;
  }
  const std::wstring s = Trimmed(GetWindowText(c));
  try {
    std::size_t used = 0;
    const double v = std::stod(s, &used);
    // As with integers, the number must use up the whole trimmed text.
    if (used == s.size()) {
      value = static_cast<T>(v);
      return;
    }
  } catch (const std::exception&) {
  }
  Tell(dx, L"Please enter a number.");
}

// The buttons of the radio group that starts at first (up to the next WS_GROUP control).
std::vector<Hwnd> RadioGroup(Hwnd first) {
  std::vector<Hwnd> v;
  for (Hwnd c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
    // The first button normally carries WS_GROUP itself, so only a later control with that style
    // ends the group.
    if (c != first && (GetWindowLongPtr(c, GWL_STYLE) & WS_GROUP)) break;
    // Other controls between the buttons are skipped and take no index.
    if (SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) v.push_back(c);
  }
  return v;
}

}  // namespace

DataExchange::DataExchange(Window* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

// Looks up the control and remembers it, so that Fail() knows where to send the user. It clears
// the edit flag, so PrepareEditCtrl has to set the flag after this call.
Hwnd DataExchange::PrepareCtrl(int id) {
  Hwnd c = GetDlgItem(SafeHwnd(m_pDlgWnd), id);
  if (!c) throw DataExchangeFailure();  // a template without the control is a program fault
  m_idLastControl = c;
  m_bEditLastControl = FALSE;
  return c;
}

Hwnd DataExchange::PrepareEditCtrl(int id) {
  Hwnd c = PrepareCtrl(id);
  m_bEditLastControl = TRUE;
  return c;
}

void DataExchange::Fail() {
  if (m_bSaveAndValidate && m_idLastControl && IsWindow(m_idLastControl)) {
    // Selecting from 0 to -1 marks the whole text, so typing replaces the bad entry.
    if (m_bEditLastControl) SendMessage(m_idLastControl, EM_SETSEL, 0, -1);
    SetFocus(m_idLastControl);
  }
  // Thrown in both directions; only the focus handling depends on saving.
  throw DataExchangeFailure();
}

void DDX_Text(DataExchange* dx, int id, std::wstring& value) {
  Hwnd c = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate)
    value = GetWindowText(c);
  else
    SetWindowText(c, value.c_str());
}
void DDX_Text(DataExchange* dx, int id, int& value) {
  TextInteger(dx, id, value, true);
}
void DDX_Text(DataExchange* dx, int id, UINT& value) {
  TextInteger(dx, id, value, false);
}
void DDX_Text(DataExchange* dx, int id, long& value) {
  TextInteger(dx, id, value, true);
}
void DDX_Text(DataExchange* dx, int id, double& value) {
  TextFloat(dx, id, value);
}
void DDX_Text(DataExchange* dx, int id, float& value) {
  TextFloat(dx, id, value);
}

void DDX_Check(DataExchange* dx, int id, int& value) {
  Hwnd c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    value = static_cast<int>(SendMessage(c, BM_GETCHECK, 0, 0));
  else
    SendMessage(c, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_Radio(DataExchange* dx, int id, int& value) {
  Hwnd first = dx->PrepareCtrl(id);
  const std::vector<Hwnd> group = RadioGroup(first);
  if (dx->m_bSaveAndValidate) {
    // Stays -1 when no button is checked. In the other direction -1 matches no index, so every
    // button is cleared.
    value = -1;
    for (std::size_t i = 0; i < group.size(); ++i)
      if (SendMessage(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) value = static_cast<int>(i);
    return;
  }
  for (std::size_t i = 0; i < group.size(); ++i)
    SendMessage(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DDX_Control(DataExchange* dx, int id, Window& control) {
  // The exchange can run many times over one dialog, but a control is subclassed only while its
  // wrapper has no window.
  if (control.m_hWnd) return;
  Hwnd c = dx->PrepareCtrl(id);
  if (!control.SubclassWindow(c)) throw DataExchangeFailure();
}

void DDX_LBIndex(DataExchange* dx, int id, int& index) {
  Hwnd c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    index = static_cast<int>(SendMessage(c, LB_GETCURSEL, 0, 0));
  else
    SendMessage(c, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(DataExchange* dx, int id, std::wstring& value) {
  Hwnd c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate) {
    const LRESULT i = SendMessage(c, LB_GETCURSEL, 0, 0);
    value.clear();
    // A negative index means that nothing is selected; value is already empty by then.
    if (i < 0) return;
    const LRESULT n = SendMessage(c, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (n <= 0) return;
    // One extra character holds the terminator: a 5-character item needs 6. Assigning through
    // c_str() then drops it.
    std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessage(c, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    value = buf.c_str();
    return;
  }
  // Starting at -1 searches the list from the top. If nothing matches, the selection is cleared.
  if (SendMessage(c, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.c_str())) < 0)
    SendMessage(c, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void DDX_CBIndex(DataExchange* dx, int id, int& index) {
  Hwnd c = dx->PrepareCtrl(id);
  if (dx->m_bSaveAndValidate)
    index = static_cast<int>(SendMessage(c, CB_GETCURSEL, 0, 0));
  else
    SendMessage(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_CBString(DataExchange* dx, int id, std::wstring& value) {
  Hwnd c = dx->PrepareEditCtrl(id);
  if (dx->m_bSaveAndValidate) {
    value = GetWindowText(c);
    return;
  }
  // With no matching item, the text itself is put into the combo box.
  if (SendMessage(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.c_str())) < 0)
    SetWindowText(c, value.c_str());
}

// Both limits are allowed values. Call it right after the DDX call for the same control, because a
// failure moves the focus to the control prepared last.
void DDV_MinMaxInt(DataExchange* dx, int value, int minVal, int maxVal) {
  if (!dx->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  Tell(dx, Replace(L"Please enter an integer between %1 and %2.", std::to_wstring(minVal),
                   std::to_wstring(maxVal)));
}

void DDV_MinMaxUInt(DataExchange* dx, UINT value, UINT minVal, UINT maxVal) {
  if (!dx->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  Tell(dx, Replace(L"Please enter an integer between %1 and %2.", std::to_wstring(minVal),
                   std::to_wstring(maxVal)));
}

void DDV_MinMaxDouble(DataExchange* dx, double value, double minVal, double maxVal) {
  // A NaN fails both comparisons and is therefore refused as out of range.
  if (!dx->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  Tell(dx, Replace(L"Please enter a number between %1 and %2.", Number(minVal), Number(maxVal)));
}

void DDV_MaxChars(DataExchange* dx, const std::wstring& value, int count) {
  if (!dx->m_bSaveAndValidate) {
    // When loading, the limit is set on the control prepared last, so the matching DDX_Text must
    // come first. When saving, the length is checked, and exactly count characters pass.
    if (dx->m_idLastControl && dx->m_bEditLastControl)
      SendMessage(dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    return;
  }
  if (static_cast<int>(value.size()) <= count) return;
  Tell(dx, Replace(L"Enter no more than %1 characters.", std::to_wstring(count), L""));
}

}  // namespace plat::ui
