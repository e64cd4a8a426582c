/*
 * Starts the mediaintake program from a given or default folder and keeps its process handle, so
 * that a second press while it runs starts nothing. A press checks for a running process, then for
 * the file, and only then launches, reporting each outcome as its own result.
 */
#include "viewer/priors/ui/cd_import.h"

#include <system_error>
#include <utility>

#include "platform/base/folders.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"

CCdImportLauncher::CCdImportLauncher(std::filesystem::path programDir)
    : m_dir(programDir.empty() ? plat::ProgramDir() : std::move(programDir)) {}

std::filesystem::path CCdImportLauncher::ProgramPath() const { return m_dir / "mediaintake"; }

bool CCdImportLauncher::IsRunning() {
  // A zero timeout polls without blocking; any result other than a signalled process counts as
  // running.
  return m_process.IsStarted() && m_process.Wait(0) != WAIT_OBJECT_0;
}

CCdImportLauncher::EResult CCdImportLauncher::Press(unsigned languageId) {
  if (IsRunning()) return kAlreadyRunning;
  const std::filesystem::path program = ProgramPath();
  std::error_code ec;
  // The error_code overload turns a file system error into "missing" instead of an exception.
  if (m_dir.empty() || !std::filesystem::is_regular_file(program, ec)) {
    DebugTrace(L"OnImportFromCD ::File Doesn't exist \n");
    return kMissing;
  }
  plat::ProcessStart start;
  start.program = program;
  start.args = {L"/language=" + std::to_wstring(languageId)};
  plat::Process process;
  const DWORD code = process.Start(start);
  if (code != ERROR_SUCCESS) {
    DebugTrace(L"::executeCommandLine() failed at CreateProcess()\nCommand=%s /language=%u\nMessage=%u\n\n",
               program.wstring().c_str(), languageId, static_cast<unsigned>(code));
    return kFailed;
  }
  // Stored only after a successful start, so a failed one leaves the previous handle in place.
  m_process = std::move(process);
  return kStarted;
}

CCdImportLauncher::EResult CCdImportLauncher::Press() {
  return Press(CTransEngine::GetInstance()->LanguageId());
}
