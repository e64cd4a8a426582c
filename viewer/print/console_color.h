// The trace console's colour back to its default ("50"). Thumbnails and cine own it; it is
// declared here, below them, for the print model's traces.
#pragma once

void RestoreConsoleColor();
