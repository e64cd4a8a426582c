// The folder's CD Import: the media intake program beside the viewer, started with the user
// interface's language ("/language=N"). The viewer keeps the process it started; while that
// runs, a press starts nothing.
#pragma once

#include <filesystem>
#include <string>

#include "platform/ipc/process.h"

class CCdImportLauncher {
 public:
  enum EResult { kStarted, kAlreadyRunning, kMissing, kFailed };

  // The folder the program is looked for in (the viewer's own by default).
  explicit CCdImportLauncher(std::filesystem::path programDir = {});
  // Starts "mediaintake" of the folder with "/language=" and the language id, unless the one
  // started before still runs.
  EResult Press(unsigned languageId);
  // Press with the translation engine's language.
  EResult Press();
  bool IsRunning();
  std::filesystem::path ProgramPath() const;

 private:
  std::filesystem::path m_dir;
  plat::Process m_process;
};
