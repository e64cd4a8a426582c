/*
 * Refuses every path without looking at it and leaves the reason in the last-error value.
 */
#include "platform/base/trust.h"

#include "platform/base/status.h"

namespace plat {

bool VerifyFileSignature(std::wstring_view) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace plat
