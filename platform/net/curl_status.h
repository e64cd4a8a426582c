// Inside platform/net: libcurl results as WinINet numbers.
#pragma once

#include "platform/base/status.h"

namespace plat::detail {

// `code` is a CURLcode; `verifyResult` the certificate verification result of the transfer.
DWORD CurlToWinInet(int code, long verifyResult);

}  // namespace plat::detail
