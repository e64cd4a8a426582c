// Prints what the platform layers see of this machine and user.
#include <cstdio>

#include "platform/base/status.h"

int main() {
  std::printf("zorenv: status E_POINTER = %s\n", plat::StatusName(E_POINTER).c_str());
  return 0;
}
