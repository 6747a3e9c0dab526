#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vomlar::crypto {

// The Ethereum address (lower-case 0x + 40 hex) that made an EIP-191 personal_sign
// signature (65 bytes as 0x-hex: r, s, v) over `message`, or nothing when it is not valid.
std::optional<std::string> recover_personal_sign(std::string_view message, std::string_view signature_hex);

} // namespace vomlar::crypto
