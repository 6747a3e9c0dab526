#pragma once
// The whole HTTP face of the service: API routes, CORS, limits, logs, the wallet page
// and the optional web-mode launcher under /app.

#include "context.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace vomlar::http {

class ServiceServer {
public:
    explicit ServiceServer(Context& context);
    ~ServiceServer();
    // Binds; answers the port (the real one when 0 was asked for). Throws when it cannot.
    int bind();
    // Serves until stop(); in-flight requests finish first.
    void run();
    void stop();

private:
    void install(int port);

    Context& m_context;
    httplib::Server m_server;
    std::vector<std::string> m_origins;
    struct Limits;
    std::unique_ptr<Limits> m_limits;
};

} // namespace vomlar::http
