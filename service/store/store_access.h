#pragma once
// How the Store's files reach a connection: one lease per call, and writes that send their
// hints once committed. Included only by the files that define Store's members.

#include "log.h"
#include "store/store.h"

namespace vomlar::store {

template <class F> auto Store::with_connection(F&& work)
{
    auto lease = m_pool->acquire();
    try {
        return work(*lease);
    } catch (const DatabaseError&) {
        // A broken connection (server restart, lost socket) is replaced on the next request.
        lease.discard();
        throw;
    }
}

template <class F> auto Store::writing(Commit commit, F&& work)
{
    return with_connection([&](Connection& c) {
        push::Hints hints;
        decltype(work(c, hints)) outcome {};
        if (commit == Commit::Transaction)
            in_transaction(c, [&] { outcome = work(c, hints); });
        else
            outcome = work(c, hints);
        if (m_outlet && !hints.empty()) {
            // The write stands; a hint that cannot be sent is lost, as hints may be (the
            // page's own timer still catches up), and the request is not failed for it.
            try {
                m_outlet->committed(c, hints);
            } catch (const DatabaseError& e) {
                log_event("warning", "hints not sent", { { "detail", e.what() } });
            }
        }
        return outcome;
    });
}
} // namespace vomlar::store
