// Trust verification of program files before they are run.
#pragma once

#include <string_view>

namespace plat {

// True when the file carries a code signature that the system's trust verification accepts
// (the whole chain to a trusted root). This platform has no verifier for the signed Windows
// installers the system downloads: every file is refused, with ERROR_NOT_SUPPORTED.
bool VerifyFileSignature(std::wstring_view path);

}  // namespace plat
