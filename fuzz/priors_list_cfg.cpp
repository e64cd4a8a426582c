// The priors list's column configuration as the server's resource gives it: the control file
// read, the four width lists loaded and checked, saved to a new file and loaded again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/priors/ui/priors_list_cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  SilentMode = true;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CConfigFileLoader file;
  if (!file.LoadControlMessage(plat::Utf8ToWide(bytes), false)) return 0;
  CPriorsListCfg cfg;
  if (!cfg.Load(&file)) return 0;
  if (!cfg.HasValidCounts()) cfg.ResetDefaults();
  CConfigFileLoader saved;
  if (cfg.Save(&saved)) {
    CPriorsListCfg again;
    again.Load(&saved);
  }
  return 0;
}
