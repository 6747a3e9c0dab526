#pragma once
// Signed calls to Last.fm's web service (api_sig: MD5 of the sorted parameters and the secret).

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vomlar::upstream {

struct LastfmAnswer {
    bool reached = false; // false: no usable answer at all
    int error = 0; // Last.fm's error code, 0 for success
    std::string message;
    nlohmann::json body;
};

constexpr int kLastfmInvalidSession = 9;

std::string lastfm_signature(const std::map<std::string, std::string>& params, const std::string& secret);

class LastfmClient {
public:
    LastfmClient(std::string api_url, std::string api_key, std::string secret, int timeout_seconds);
    bool configured() const { return !m_key.empty() && !m_secret.empty(); }
    const std::string& api_key() const { return m_key; }
    LastfmAnswer call(const std::string& method, std::map<std::string, std::string> params);

private:
    std::string m_url, m_key, m_secret;
    int m_timeout;
};

} // namespace vomlar::upstream
