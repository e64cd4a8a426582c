// Shows what the platform layers see of this machine and user.
#include <cstdio>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/guid.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace {

// Queries the platform layer once for each fact about the machine, user, folders and clock, and
// prints each as a label padded to 22 columns followed by its value.
void Line(const char* label, const std::string& value) {
  std::printf("%-22s %s\n", label, value.c_str());
}

}  // namespace

int main() {
  Line("computer", plat::WideToUtf8(plat::ComputerName()));
  Line("user", plat::WideToUtf8(plat::UserName()));
  Line("processors", std::to_string(plat::ProcessorCount()) + " (" +
                         std::to_string(plat::AffinityCount()) + " usable)");
  // Shifting by 20 bits divides by 1048576, so 8589934592 bytes show as 8192 MiB; fractions are
  // cut off.
  Line("physical memory", std::to_string(plat::TotalPhysicalMemory() >> 20) + " MiB");
  Line("settings folder", plat::SettingsDir().string());
  Line("cache folder", plat::CacheDir().string());
  Line("data folder", plat::DataDir().string());
  Line("program folder", plat::ProgramDir().string());
  const plat::TimeParts t = plat::LocalTime();
  char when[64];
  // The casts match the %u conversions, which cannot check their arguments. A four-digit year
  // gives 23 characters, well within the buffer.
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(t.year),
                unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                unsigned(t.second), unsigned(t.milliseconds));
  Line("local time", when);
  Line("uptime ticks (ms)", std::to_string(plat::TickCount64()));
  plat::Guid g;
  // Zero means success; on failure the line is left out.
  if (plat::CreateGuid(g) == 0) Line("a fresh GUID", g.ToNarrowString());
  return 0;
}
