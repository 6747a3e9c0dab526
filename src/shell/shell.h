#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vomlar {

// Success, or the platform's error text.
using Status = std::optional<std::string>;

// A value, or the platform's error text.
template <class T> struct Result {
    std::optional<T> value;
    std::string error;

    static Result ok(T v) { return { std::move(v), {} }; }
    static Result fail(std::string e) { return { std::nullopt, std::move(e) }; }
    explicit operator bool() const { return value.has_value(); }
};

enum class Frames { All, TopOnly };

struct PageScript {
    std::string source;
    Frames frames = Frames::All;
};

// What a window does when its page asks for a new window (a link with a new-window target,
// or window.open).
enum class NewWindowRule {
    // Refuse every request; hand http/https addresses to the default browser.
    Browser,
    // Open requests that carry a size as windows of the program; refuse the rest and hand
    // their http/https addresses to the default browser.
    Popup,
};

enum class Theme { Dark, Light };

// Why a window's page could not be loaded, as far as the platform can tell.
enum class LoadFailure {
    NoSuchHost, // the name does not resolve (or there is no network at all)
    Refused, // nothing listens at the address
    Certificate, // the site's certificate is not trusted
    TimedOut,
    Other,
};

// The two choices of the load-failure page are links to these addresses, which the shell
// acts on instead of loading them.
inline constexpr const char* k_load_failure_retry = "vomlar-app://load-error/retry";
inline constexpr const char* k_load_failure_leave = "vomlar-app://load-error/library";

// A page of the program shown in a window whose own page failed to load, in place of a blank
// window. The page has no rights of the window's own pages.
struct LoadFailurePage {
    // Called on the main thread with the reason and the address that failed; returns the HTML.
    std::function<std::string(LoadFailure, const std::string& url)> html;
    // Called on the main thread when the player picks "Back to library".
    std::function<void()> leave;
    // Called on the main thread for Shift+Tab while the page shows.
    std::function<void()> overlay_key;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// Everything a window is built from. Sizes are logical pixels.
struct WindowSpec {
    std::string label;
    // "vomlar-app://localhost/index.html" for the launcher page, or a remote address.
    std::string url;
    std::string title;
    Size size { 800, 600 };
    Size min_size { 0, 0 };
    bool centred = true;
    bool resizable = true;
    bool decorated = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible = true;
    bool fullscreen = false;
    // Opens already in simple full screen (see Shell::set_simple_fullscreen): undecorated,
    // covering its monitor; leaving it returns to `size`, centred.
    bool simple_fullscreen = false;
    Rgba background { 0, 0, 0, 255 };
    Theme theme = Theme::Dark;
    // PNG bytes; empty means no icon. Bytes that do not decode leave the window without one.
    std::string icon_png;
    std::vector<PageScript> scripts;
    NewWindowRule new_window = NewWindowRule::Browser;
    // Called on the main thread with the address of every navigation the page starts;
    // returning true cancels it.
    std::function<bool(const std::string& url)> navigation_rule;
    // Called on the main thread with the address of every page that starts or finishes loading.
    std::function<void(const std::string& url)> page_load_rule;
    // Without one, a failed load leaves what the platform shows.
    std::optional<LoadFailurePage> load_failure;
};

// A message for the desktop's notification service. A later one with the same id replaces it.
struct Notification {
    std::string id;
    std::string title;
    std::string body;
    // Handed back, unchanged, to the click handler when the player clicks the notification.
    nlohmann::json target;
};

// The windowing platform as the launcher's rules see it. Windows are named by label.
//
// Every method may be called from any thread: a backend carries window work to the thread
// that owns the windows and waits for it. Window work must therefore never be requested from
// a callback that the main thread is blocked on.
class Shell {
public:
    virtual ~Shell() = default;

    virtual Status create_window(const WindowSpec&) = 0;
    virtual bool has_window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() = 0;

    virtual Status show(const std::string& label) = 0;
    virtual Status hide(const std::string& label) = 0;
    virtual Status focus(const std::string& label) = 0;
    virtual Status unminimise(const std::string& label) = 0;
    // Asks the window to close, as its close button would.
    virtual Status close(const std::string& label) = 0;
    // Destroys the window without asking its page.
    virtual Status destroy(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;
    // Whether the window is what the player is looking at: shown, not minimised, and holding
    // the keyboard focus of the desktop. False for a missing window.
    virtual bool is_active(const std::string& label) = 0;

    // The platform's standard full screen.
    virtual Status set_fullscreen(const std::string& label, bool on) = 0;
    // A borderless window covering the whole monitor, in the current desktop, without animation.
    virtual Status set_simple_fullscreen(const std::string& label, bool on) = 0;
    virtual Status maximise(const std::string& label) = 0;

    // Outer frame geometry in physical pixels.
    virtual Result<Point> outer_position(const std::string& label) = 0;
    virtual Result<Size> outer_size(const std::string& label) = 0;
    virtual Status move(const std::string& label, Point physical) = 0;
    virtual Status resize(const std::string& label, Size physical) = 0;

    virtual Status navigate(const std::string& label, const std::string& url) = 0;
    // Runs a script in the window's top document.
    virtual Status evaluate_script(const std::string& label, const std::string& script) = 0;

    // Delivers a "vomlar://…" event to the listeners of one window, or of every window.
    virtual Status emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
    virtual void emit_all(const std::string& event, const nlohmann::json& payload) = 0;

    // Shows a desktop notification; fails, showing nothing, when the desktop has no
    // notification service. A click reaches the handler the backend was given at start.
    virtual Status send_notification(const Notification&) = 0;

    // Hands an address to the user's default browser; the outcome is not reported.
    virtual void open_url(const std::string& url) = 0;

    // Ends the process in order, with the given status.
    virtual void exit(int status) = 0;
    // Ends the process in order and starts `program` in its place, which then owns the
    // single instance.
    virtual void restart(const std::string& program) = 0;
};

} // namespace vomlar
