#pragma once
#include <stdexcept>
#include <string>

namespace vomlar::http {

// Thrown by a route to answer `status` with {"error": message}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message)
        : std::runtime_error(message)
        , m_status(status)
    {
    }
    int status() const { return m_status; }

private:
    int m_status;
};

} // namespace vomlar::http
