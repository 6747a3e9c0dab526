#pragma once
// Small secrets kept in the database (Last.fm session keys) are sealed with AES-256-GCM
// under a key derived from the service's token secret, so a copy of the database alone
// does not hand them out.

#include <optional>
#include <string>

namespace vomlar::crypto {

std::string seal(const std::string& secret, const std::string& purpose, const std::string& plain);
// Nothing when the text was not sealed with this secret and purpose, or was changed.
std::optional<std::string> unseal(const std::string& secret, const std::string& purpose, const std::string& sealed);

} // namespace vomlar::crypto
