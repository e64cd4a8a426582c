/*
 * Turns key messages into a key combination held in m_stroke and shows it as text. KeyDown records
 * the key and the modifiers, then notifies the parent synchronously; KeyUp takes modifiers back as
 * long as no main key has been recorded. Reset starts a new entry.
 */
#include "viewer/ui/shortcut_edit.h"

#include "platform/ui/window.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {
// The high bit of GetKeyState tells that the key is down; the low bit is the toggle state and is
// masked out.
bool Down(int vk) { return (ui::GetKeyState(vk) & 0x8000) != 0; }
// Bit 29 of a key message's lParam is set while Alt is held, bit 30 if the key was already down
// before the message.
bool AltFlag(w::LPARAM flags) { return (flags & (1 << 29)) != 0; }
bool RepeatFlag(w::LPARAM flags) { return (flags & (1 << 30)) != 0; }
}  // namespace

w::UINT ShortcutChangedMessage() {
  static const w::UINT message = ui::RegisterWindowMessage(L"Zor_CShortcutEdit::WM_SHORTCUT_CHANGED");
  return message;
}

CShortcutEdit::CShortcutEdit() {
  m_stroke.keyCode = 0;
  m_stroke.commandIndex = 0;
}

void CShortcutEdit::Reset() {
  m_stroke.keyCode = 0;
  m_stroke.ctrl = m_stroke.shift = m_stroke.alt = false;
  m_edited = false;
  if (m_hWnd) SetWindowText(L"");
}

// A modifier updates the flags and leaves the stored keyCode alone, any other key replaces it:
// Ctrl, then K, first gives Ctrl by itself and then Ctrl+K.
void CShortcutEdit::KeyDown(w::UINT key, w::LPARAM flags) {
  const bool alt = AltFlag(flags);
  if (key == w::VK_CONTROL) {
    m_stroke.ctrl = true;
    m_stroke.alt = alt;
    m_stroke.shift = Down(w::VK_SHIFT);
  } else if (key == w::VK_SHIFT) {
    m_stroke.shift = true;
    m_stroke.alt = alt;
    m_stroke.ctrl = Down(w::VK_CONTROL);
  } else if (key == w::VK_MENU) {
    m_stroke.alt = true;
    m_stroke.ctrl = Down(w::VK_CONTROL);
    m_stroke.shift = Down(w::VK_SHIFT);
  } else {
    m_stroke.keyCode = static_cast<std::uint8_t>(key);
    m_stroke.alt = alt;
    m_stroke.ctrl = Down(w::VK_CONTROL);
    m_stroke.shift = Down(w::VK_SHIFT);
  }
  // Auto-repeat still updates m_stroke, but the text is not set again and the parent is not told
  // again.
  if (RepeatFlag(flags)) return;
  SetWindowText(FormatKeyStroke(m_stroke).c_str());
  m_edited = true;
  if (ui::Hwnd parent = ui::GetParent(m_hWnd))
    ui::SendMessage(parent, ShortcutChangedMessage(), reinterpret_cast<w::WPARAM>(m_hWnd), 0);
}

void CShortcutEdit::KeyUp(w::UINT key, w::LPARAM flags) {
  // With a main key recorded, the combination is complete and must survive the release of its
  // modifiers. Without one, the released modifier disappears from the text.
  if (m_stroke.keyCode != 0) return;
  const bool alt = AltFlag(flags);
  if (key == w::VK_CONTROL) {
    m_stroke.ctrl = false;
    m_stroke.alt = alt;
    m_stroke.shift = Down(w::VK_SHIFT);
  } else if (key == w::VK_SHIFT) {
    m_stroke.shift = false;
    m_stroke.alt = alt;
    m_stroke.ctrl = Down(w::VK_CONTROL);
  } else if (key == w::VK_MENU) {
    m_stroke.alt = false;
    m_stroke.ctrl = Down(w::VK_CONTROL);
    m_stroke.shift = Down(w::VK_SHIFT);
  } else {
    return;
  }
  SetWindowText(FormatKeyStroke(m_stroke).c_str());
}

w::LRESULT CShortcutEdit::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  switch (message) {
    case w::WM_GETDLGCODE:
      // Makes a dialog pass on keys such as Tab, Enter and Esc, which it would otherwise use for
      // navigation.
      return w::DLGC_WANTALLKEYS;
    case w::WM_KEYDOWN:
    case w::WM_SYSKEYDOWN:
      KeyDown(static_cast<w::UINT>(wParam), lParam);
      return 0;
    case w::WM_KEYUP:
      KeyUp(static_cast<w::UINT>(wParam), lParam);
      return 0;
    case w::WM_SYSKEYUP:
      // Releasing Alt arrives as a system key message; other system key releases go to the base
      // class.
      if (wParam == static_cast<w::WPARAM>(w::VK_MENU)) {
        KeyUp(static_cast<w::UINT>(wParam), lParam);
        return 0;
      }
      break;
    default:
      break;
  }
  return ui::Edit::WindowProc(message, wParam, lParam);
}
