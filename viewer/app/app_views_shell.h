// What the documents, panes and views ask of the application shell: the modes of the command
// line, the shut-down, the main frame's window and the study-category frames of the study
// windows (the primary study is the current one, the others prior ones).
#pragma once

#include <functional>
#include <vector>

class CStudyEnvelope;

// Over the open studies (in order, the primary first).
void InstallAppViewsShell(std::function<std::vector<CStudyEnvelope*>()> studies);
void RemoveAppViewsShell();
