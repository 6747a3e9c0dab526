/*
 * Runs queued tasks on a fixed number of threads. spawn appends to the queue and wakes one worker,
 * and the workers take tasks from the front, running them outside the lock so that a task may
 * itself call spawn. The destructor raises the stop flag, wakes everyone and joins.
 */
#include "core/task_pool.h"

namespace vomlar {

TaskPool::TaskPool(unsigned threads)
{
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void TaskPool::spawn(std::function<void()> task)
{
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void TaskPool::work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
            // An empty queue here means stopping; tasks still queued at that point are run first.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A failing task must not take the pool down; commands report their own errors.
        }
    }
}

} // namespace vomlar
