#pragma once
// How many event streams one client address, and all clients together, may hold open on this
// instance. A stream holds its connection for hours, so without a bound one address (or many
// signed-in players) could take every connection and leave none for ordinary requests.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vomlar::http {

class StreamAdmission {
public:
    StreamAdmission(size_t per_address, size_t in_all);

    enum class Verdict { Admitted, TooManyFromAddress, TooManyInAll };
    // Counts the stream in when admitted; release() it when it ends.
    Verdict admit(const std::string& client);
    void release(const std::string& client);

private:
    const size_t m_per_address;
    const size_t m_in_all;
    std::mutex m_mutex;
    size_t m_open = 0;
    std::unordered_map<std::string, size_t> m_by_address;
};

} // namespace vomlar::http
