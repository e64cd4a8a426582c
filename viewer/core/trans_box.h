// The translated message box functions that every message of the viewer goes through, and the
// process-wide message-box settings. The box itself is CTransMessageBox (trans_message_box.h).
#pragma once

#include "platform/ui/types.h"

namespace plat::ui {
struct RuntimeClass;
}

// Results: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No; 0 when the box was closed
// without one of its buttons; 2 when the box object cannot be created. The style's low four
// bits choose the buttons, the next four the icon. Closable is the box's answer when the
// application asks whether it may close it. An empty caption keeps the template's.
int TransMessageBoxEx(plat::ui::Hwnd owner, const wchar_t* text, const wchar_t* caption,
                      unsigned int style, int closable);
int TransMessageBox(const wchar_t* text, const wchar_t* caption, unsigned int style,
                    int closable);
// The help id is accepted and not used.
int TransAfxMessageBox(const wchar_t* text, unsigned int style, unsigned int helpId,
                       int closable);
int TransAfxMessageBox(unsigned int stringId, unsigned int style, unsigned int helpId,
                       int closable);

// Gives the screen point on which message boxes are centred.
class IMessageBoxCentringProvider {
 public:
  virtual void GetCentrePoint(plat::ui::Point* point) = 0;

 protected:
  ~IMessageBoxCentringProvider() = default;
};

// The run-time class boxes are created from (default CTransMessageBox) and the one of their
// buttons (default CTransButton); null restores the default.
void SetMessageBoxClass(const plat::ui::RuntimeClass* boxClass);
void SetMessageBoxButtonClass(const plat::ui::RuntimeClass* buttonClass);
void SetMessageBoxCentringProvider(IMessageBoxCentringProvider* provider);
// Lets boxes become visible while the application is hidden.
void SetMessageBoxShowWhileHidden(bool show);
