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

    // httplib's listen backlog is fixed at 5 in the library build; a burst of new
    // connections beyond it would be reset, so the socket's backlog is raised after bind.
    class Server : public httplib::Server {
    public:
        void raise_backlog();
    };

    Context& m_context;
    Server m_server;
    std::vector<std::string> m_origins;
    struct Limits;
    std::unique_ptr<Limits> m_limits;
};

} // namespace vomlar::http
