/*
 * Plays the part of the shell in tests: operations change records in a map and write a log, and no
 * real window opens. Changes to an existing window go through with(), which lets step() log the
 * attempt and apply a planned failure before it looks up the window and changes it. The records
 * are public, so a test can arrange windows, name failures in advance and read the results.
 * Nothing here takes a lock, so work on other threads has to finish before a test reads the
 * records.
 */
#pragma once

#include "shell/shell.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vomlar::testing {

// A Shell that keeps windows as records and writes down every operation, so rules can be
// checked step by step. Individual operations can be made to fail.
class FakeShell final : public Shell {
public:
    // window_spec stays as it was at creation, while the other fields follow later operations, so
    // a test can tell what was asked for from what happened since. Position and size start at
    // fixed values and are not taken from the spec.
    struct Window {
        WindowSpec window_spec;
        std::string url;
        bool visible = true;
        bool minimised = false;
        bool focused = false;
        bool fullscreen = false;
        bool simple_fullscreen = false;
        bool maximised = false;
        Point position { 100, 50 };
        Size size { 1600, 900 };
        std::vector<std::string> scripts_run;
    };
    struct Event {
        std::string target; // a label, or "*" for every window
        std::string name;
        nlohmann::json payload;
    };

    // Keyed by label. Reading an unknown label with [] adds an empty record, so a test checks
    // has_window() or uses at() where existence is in doubt.
    std::map<std::string, Window> windows;
    std::vector<std::string> log; // "show main", "destroy game-mars", …
    std::vector<Event> events;
    std::vector<std::string> opened_urls;
    std::vector<Notification> notifications;
    std::optional<int> exit_status;
    std::optional<std::string> restarted_as;
    // Operation names ("create", "show", "outer_position", …) that fail from now on.
    std::set<std::string> failing;

    Status create_window(const WindowSpec& window_spec) override
    {
        if (auto e = step("create", window_spec.label))
            return e;
        Window w;
        w.window_spec = window_spec;
        w.url = window_spec.url;
        w.visible = window_spec.visible;
        w.fullscreen = window_spec.fullscreen;
        w.simple_fullscreen = window_spec.simple_fullscreen;
        // A label already in use is overwritten without an error, and the scripts recorded for the
        // old window go with it.
        windows[window_spec.label] = w;
        return std::nullopt;
    }
    bool has_window(const std::string& label) override { return windows.count(label) > 0; }
    // The labels come out sorted, whatever order the windows were opened in, because the map is
    // ordered.
    std::vector<std::string> window_labels() override
    {
        std::vector<std::string> labels;
        for (auto& [label, w] : windows)
            labels.push_back(label);
        return labels;
    }
    Status show(const std::string& l) override
    {
        return with(l, "show", [](Window& w) { w.visible = true; });
    }
    Status hide(const std::string& l) override
    {
        return with(l, "hide", [](Window& w) { w.visible = false; });
    }
    Status focus(const std::string& l) override
    {
        // One window has focus at a time. The loop clears the target as well, so its flag has to
        // be set after the loop.
        return with(l, "focus", [this, l](Window& w) {
            for (auto& [other, ow] : windows)
                ow.focused = false;
            w.focused = true;
        });
    }
    Status unminimise(const std::string& l) override
    {
        return with(l, "unminimise", [](Window& w) { w.minimised = false; });
    }
    // The empty change still gets the logging, the planned failure and the unknown label check
    // from with(). The erase waits until with() has returned, because with() works on a reference
    // into the map.
    Status close(const std::string& l) override
    {
        if (auto e = with(l, "close", [](Window&) {}))
            return e;
        windows.erase(l);
        return std::nullopt;
    }
    // Leaves the same records as close(); only the log line tells the two apart, and tests rely on
    // that to see how a game was ended.
    Status destroy(const std::string& l) override
    {
        if (auto e = with(l, "destroy", [](Window&) {}))
            return e;
        windows.erase(l);
        return std::nullopt;
    }
    // Unlike has_window() and is_active(), this query is logged and can be made to fail. An
    // unknown label is a failure too, not a plain false.
    Result<bool> is_visible(const std::string& l) override
    {
        if (auto e = step("is_visible", l))
            return Result<bool>::fail(*e);
        auto it = windows.find(l);
        if (it == windows.end())
            return Result<bool>::fail("No window " + l);
        return Result<bool>::ok(it->second.visible);
    }
    // All three conditions are needed, so a focused window that is minimised is not active. An
    // unknown label gives false.
    bool is_active(const std::string& l) override
    {
        auto it = windows.find(l);
        return it != windows.end() && it->second.visible && !it->second.minimised && it->second.focused;
    }
    Status send_notification(const Notification& notification) override
    {
        // The notification's id stands where the log otherwise has a window label.
        if (auto e = step("send_notification", notification.id))
            return e;
        notifications.push_back(notification);
        return std::nullopt;
    }
    Status set_fullscreen(const std::string& l, bool on) override
    {
        // The direction is part of the operation name, so a planned failure has to be named
        // "fullscreen on" or "fullscreen off".
        return with(l, on ? "fullscreen on" : "fullscreen off", [on](Window& w) { w.fullscreen = on; });
    }
    Status set_simple_fullscreen(const std::string& l, bool on) override
    {
        return with(
            l, on ? "simple_fullscreen on" : "simple_fullscreen off", [on](Window& w) { w.simple_fullscreen = on; });
    }
    Status maximise(const std::string& l) override
    {
        return with(l, "maximise", [](Window& w) { w.maximised = true; });
    }
    Result<Point> outer_position(const std::string& l) override
    {
        if (auto e = step("outer_position", l))
            return Result<Point>::fail(*e);
        auto it = windows.find(l);
        return it == windows.end() ? Result<Point>::fail("No window " + l) : Result<Point>::ok(it->second.position);
    }
    Result<Size> outer_size(const std::string& l) override
    {
        if (auto e = step("outer_size", l))
            return Result<Size>::fail(*e);
        auto it = windows.find(l);
        return it == windows.end() ? Result<Size>::fail("No window " + l) : Result<Size>::ok(it->second.size);
    }
    Status move(const std::string& l, Point p) override
    {
        return with(l, "move", [p](Window& w) { w.position = p; });
    }
    Status resize(const std::string& l, Size s) override
    {
        return with(l, "resize", [s](Window& w) { w.size = s; });
    }
    Status navigate(const std::string& l, const std::string& url) override
    {
        // The address is part of the operation name: the log reads "navigate <address> <label>",
        // and a planned failure must include the address.
        return with(l, "navigate " + url, [url](Window& w) { w.url = url; });
    }
    Status evaluate_script(const std::string& l, const std::string& script) override
    {
        return with(l, "evaluate", [script](Window& w) { w.scripts_run.push_back(script); });
    }
    Status emit_to(const std::string& l, const std::string& name, const nlohmann::json& payload) override
    {
        // The event is recorded only after with() succeeds, so one sent to a window that is not
        // open leaves a log line but no event.
        if (auto e = with(l, "emit " + name, [](Window&) {}))
            return e;
        events.push_back({ l, name, payload });
        return std::nullopt;
    }
    // Recorded once under "*" however many windows are open, even none, and not subject to planned
    // failures.
    void emit_all(const std::string& name, const nlohmann::json& payload) override
    {
        log.push_back("emit_all " + name);
        events.push_back({ "*", name, payload });
    }
    void open_url(const std::string& url) override
    {
        log.push_back("open_url " + url);
        opened_urls.push_back(url);
    }
    // Only notes the status, so the test process carries on after it.
    void exit(int status) override
    {
        log.push_back("exit " + std::to_string(status));
        exit_status = status;
    }
    void restart(const std::string& program) override
    {
        log.push_back("restart " + program);
        restarted_as = program;
    }

private:
    // Logs before it fails, so a log line means that an operation was tried, not that it worked.
    // With "show" in failing, show("main") logs "show main" and returns "show failed". The name
    // must match in full.
    Status step(const std::string& op, const std::string& label)
    {
        log.push_back(op + " " + label);
        if (failing.count(op))
            return op + " failed";
        return std::nullopt;
    }
    // The order is log, planned failure, lookup, so an operation on an unknown label is logged as
    // well. change runs only on a window that exists.
    template <class F> Status with(const std::string& label, const std::string& op, F change)
    {
        if (auto e = step(op, label))
            return e;
        auto it = windows.find(label);
        if (it == windows.end())
            return "No window " + label;
        change(it->second);
        return std::nullopt;
    }
};

} // namespace vomlar::testing
