#include "platform/ipc/shell_open.h"

#include "platform/ipc/process.h"

namespace plat {

DWORD ShellOpen(const std::wstring& target) {
  if (target.empty()) return ERROR_INVALID_PARAMETER;
  ProcessStart start;
  start.program = "xdg-open";
  start.args = {target};
  Process process;
  return process.Start(start);  // the child runs on; the process object collects it
}

}  // namespace plat
