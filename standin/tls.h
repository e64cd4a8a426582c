// A self-signed certificate for the loopback listener (localhost, 127.0.0.1).
#pragma once

#include <filesystem>

namespace standin {

// Writes a P-256 key (mode 0600) and a certificate valid for `days`, with the subject alternative
// names localhost and 127.0.0.1. Throws Error.
void WriteSelfSignedCertificate(const std::filesystem::path& certificate,
                                const std::filesystem::path& privateKey, int days = 365);

}  // namespace standin
