// Private transfer syntax UID of Clarvex multi-resolution lossless streams.
#pragma once

#define TSL_CLARVEX_TRANSFER_SYNTAX_UID "1.2.276.0.723342523.1.2.27"

namespace tsl {
inline constexpr char kClarvexTransferSyntax[] = TSL_CLARVEX_TRANSFER_SYNTAX_UID;
inline constexpr wchar_t kClarvexTransferSyntaxW[] = L"" TSL_CLARVEX_TRANSFER_SYNTAX_UID;
}  // namespace tsl
