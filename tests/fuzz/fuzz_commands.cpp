// Any call a page can make: a window label, the page's address, a command name and any JSON
// as its arguments, dispatched to the command table over a fake shell.
// Input: label \n page address \n command \n JSON arguments.

#include "fuzz_support.h"

#include "core/access_policy.h"
#include "core/app.h"
#include "core/commands.h"
#include "fake_shell.h"
#include "fuzz_deployment.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <unistd.h>

using namespace vomlar;
using nlohmann::json;

namespace {

TaskPool& pool()
{
    static TaskPool tasks(1);
    return tasks;
}

// Waits until the task pool has run everything queued so far, twice over, so work a task
// queues before it ends has run too.
void drain()
{
    for (int round = 0; round < 2; ++round) {
        std::promise<void> done;
        pool().spawn([&done] { done.set_value(); });
        if (done.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            fuzz::violated("the task pool never finished");
    }
}

const std::filesystem::path& folder()
{
    static std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("vomlar-fuzz-commands-" + std::to_string(::getpid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parts = fuzz::split_lines(std::string_view(reinterpret_cast<const char*>(data), size), 3);
    const std::string& label = parts[0];
    const std::string& url = parts[1];
    const std::string& name = parts[2];
    json args = json::parse(parts[3], nullptr, false);
    if (args.is_discarded())
        return -1;

    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    testing::FakeShell shell;
    Deployment deployment = fuzz::deployment();
    double now = fuzz::k_now_ms;
    StateFiles state(folder(), [&now] { return now; });
    App app { shell, deployment, state, pool(), [&now] { return now; } };
    // A main window, its overlay and a running game, so window work has something to act on.
    for (const char* open : { "main", "overlay", "game-mars" }) {
        WindowSpec window;
        window.label = open;
        window.url = open == std::string("game-mars") ? "https://maker.test/mars/" : k_launcher_page_url;
        shell.create_window(window);
    }
    app.active_game.set("game-mars");
    shell.log.clear();

    int replies = 0;
    std::promise<Answer> answered;
    auto answer_future = answered.get_future();
    dispatch(app, name, args, Caller { label, url }, [&](Answer a) {
        if (++replies == 1)
            answered.set_value(std::move(a));
    });
    if (answer_future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        fuzz::violated("a call was never answered", name);
    Answer answer = answer_future.get();
    drain();
    fuzz::check(replies == 1, "a call was answered more than once", name);

    // What goes back to the page must serialise.
    try {
        (void)answer.value.dump();
    } catch (const std::exception& e) {
        fuzz::violated("an answer does not serialise", e.what());
    }
    fuzz::check(!answer.error || !answer.error->empty(), "an empty error text", name);
    fuzz::check(!answer.error || answer.value.is_null(), "an error with a value", name);

    // A call that is unknown or not permitted must change nothing at all.
    if (!find_command(name) || !is_permitted(deployment, name, label, url)) {
        fuzz::check(answer.error.has_value(), "a refused call answered without an error", name);
        fuzz::check(shell.log.empty(), "a refused call touched a window", name);
        fuzz::check(shell.events.empty() && shell.opened_urls.empty(), "a refused call sent something", name);
        fuzz::check(!std::filesystem::exists(folder()), "a refused call wrote a file", name);
        fuzz::check(!shell.exit_status && !shell.restarted_as, "a refused call ended the program", name);
    }
    // Whatever was written reads back as JSON objects.
    for (const char* file : { "settings.json", "session.json" }) {
        if (std::filesystem::exists(folder() / file)) {
            fuzz::check(state.read_settings().is_object(), "settings do not read back as an object");
        }
    }
    std::filesystem::remove_all(folder(), ignored);
    return 0;
}
