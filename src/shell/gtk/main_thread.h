#pragma once

#include <functional>
#include <future>
#include <glib.h>
#include <thread>
#include <type_traits>

namespace vomlar::gtk {

// Windows live on the thread that runs the GTK loop. Work asked for from another thread is
// queued on that loop and awaited; on the loop's own thread it runs at once.
class MainThread {
public:
    MainThread()
        : m_id(std::this_thread::get_id())
    {
    }

    bool is_current() const { return std::this_thread::get_id() == m_id; }

    template <class F> auto run(F&& work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if (is_current())
            return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // Queues work on the loop without waiting for it.
    static void post(std::function<void()> work)
    {
        auto* boxed = new std::function<void()>(std::move(work));
        // An idle source always runs on the loop's thread (g_main_context_invoke could run the
        // work on the calling thread when it manages to acquire the context).
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

private:
    std::thread::id m_id;
};

} // namespace vomlar::gtk
