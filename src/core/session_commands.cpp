#include "core/session_commands.h"

namespace vomlar {

Answer command_session(App& app, const Caller&, Arguments&)
{
    auto session = app.state.read_session();
    return Answer::ok(session ? *session : nlohmann::json(nullptr));
}

Answer command_set_session(App& app, const Caller&, Arguments& args)
{
    auto token = args.text("token");
    auto address = args.text("address");
    auto career = args.text("career");
    double expires_at = args.number("expiresAt");
    if (args.failed())
        return {};
    return Answer::from(app.state.set_session(token, address, career, expires_at));
}

Answer command_clear_session(App& app, const Caller&, Arguments&)
{
    app.state.clear_session();
    return Answer::ok();
}

Answer command_get_settings(App& app, const Caller&, Arguments&) { return Answer::ok(app.state.get_settings()); }

} // namespace vomlar
