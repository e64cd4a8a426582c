// DragDetect: whether the user drags from a point with the left button down.
#pragma once

#include "platform/ui/types.h"

namespace plat::ui {

// Captures the mouse for the window and follows it from pt (screen coordinates): TRUE once it
// moves more than SM_CXDRAG or SM_CYDRAG pixels away (the controls' drag rule); FALSE when the
// left button goes up, Escape is pressed or the capture is lost first. Mouse and key messages
// seen meanwhile are taken from the queue; other messages are dispatched.
win::BOOL DragDetect(Hwnd hwnd, Point pt);

}  // namespace plat::ui
