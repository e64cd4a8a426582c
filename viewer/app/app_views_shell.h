// What the documents, panes and views ask of the application shell: the modes of the command
// line, the shut-down and the main frame's window.
#pragma once

void InstallAppViewsShell();
void RemoveAppViewsShell();
