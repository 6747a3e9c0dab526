#pragma once
// The whole HTTP face of the service: API routes, CORS, limits, logs, the wallet page
// and the optional web-mode launcher under /app.
//
// Sockets are served by a few event-loop threads: an open connection costs a socket and a
// small buffer, never a thread. Route work (database calls block) runs on a separate pool.

#include "context.h"
#include "push/hint_hub.h"

#include <functional>
#include <memory>

namespace vomlar::http {

class ServiceServer {
public:
    // Event streams subscribe to `hints` for their player.
    ServiceServer(Context& context, push::HintHub& hints);
    ~ServiceServer();
    // Binds; answers the port (the real one when 0 was asked for). Throws when it cannot.
    // Binds the metrics address too when one is set.
    int bind();
    // The metrics address's port after bind(); -1 when /metrics is served on the main one.
    int metrics_port() const;
    // Serves until stop(); requests in flight are answered first, idle connections closed.
    void run();
    // May be called from any thread, also before run().
    void stop();
    // Where this instance hears of every other instance's writes that can change a board,
    // `hearing` says whether it does now; while it does, board answers are kept until such a
    // write is heard (boards_changed), within a longer bound. Set before run().
    void hear_board_changes(std::function<bool()> hearing);
    // The board of `game` ("" for every board) may have changed, through a write of this
    // instance or another's; any thread.
    void boards_changed(const std::string& game);
    // A session was signed out (here or on another instance): its streams end; any thread.
    void session_ended(const store::SessionEnd& end);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace vomlar::http
