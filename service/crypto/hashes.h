#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vomlar::crypto {

std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// The value of one hexadecimal digit, or -1.
int hex_digit(char c);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string md5_hex(std::string_view data);
std::string keccak256(std::string_view data);
std::string random_bytes(size_t count);
// Compares without leaking where two secrets first differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

} // namespace vomlar::crypto
