/*
 * Gives the trace console back the default colour it reports itself.
 */
#include "viewer/print/console_color.h"

#include "tessal/base/trace.h"

void RestoreConsoleColor() { CTslConsole::SetTextColor(CTslConsole::GetDefaultColor()); }
