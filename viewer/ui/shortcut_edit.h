// The edit control in which a key combination is pressed to assign it: it shows the
// combination as text and tells its parent with WM_SHORTCUT_CHANGED (wParam: the control).
#pragma once

#include "platform/ui/controls/wrappers.h"
#include "viewer/ui/key_text.h"

// The registered message "Zor_CShortcutEdit::WM_SHORTCUT_CHANGED".
plat::ui::win::UINT ShortcutChangedMessage();

class CShortcutEdit : public plat::ui::Edit {
 public:
  CShortcutEdit();
  // Clears the combination, the edited flag and the text.
  void Reset();
  const SKeyStroke& Stroke() const { return m_stroke; }
  bool IsEdited() const { return m_edited; }
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void KeyDown(plat::ui::win::UINT key, plat::ui::win::LPARAM flags);
  void KeyUp(plat::ui::win::UINT key, plat::ui::win::LPARAM flags);
  SKeyStroke m_stroke;
  bool m_edited = false;
};
