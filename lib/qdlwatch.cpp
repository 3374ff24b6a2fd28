/*
 * The statement timer.  Connections with a limit are kept in one list
 * under one mutex; the thread sleeps until the earliest armed deadline,
 * then calls the backend's cancel with the mutex released (cancel may take
 * a network round trip), marking the entry as firing so that the text's
 * end waits for it.  The thread is started with the first limit and leaves
 * when the last one is removed.
 */
#include "qdlwatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
    explicit Entry(qdl_t* h) : handle(h) {}
    qdl_t* handle;
    int ms = 0;
    bool armed = false;
    bool firing = false;
    Clock::time_point deadline;
};

// Made once and never destroyed: the detached thread may still wait on
// them while the process exits.
struct Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Entry*> entries; // every connection with a limit
    bool running = false;        // the thread is alive
};

Shared& shared()
{
    static Shared* s = new Shared;
    return *s;
}

Entry* entry_of(qdl_t* handle)
{
    return static_cast<Entry*>(handle->watch);
}

void cancel_of(qdl_t* handle)
{
    const qdl_ext_ops* ext = handle->ext;
    if (ext != nullptr && ext->size > offsetof(qdl_ext_ops, cancel) && ext->cancel != nullptr)
        ext->cancel(handle);
}

void run()
{
    Shared& w = shared();
    std::unique_lock<std::mutex> lock(w.mu);
    while (!w.entries.empty()) {
        Entry* next = nullptr;
        for (Entry* e : w.entries)
            if (e->armed && !e->firing && (next == nullptr || e->deadline < next->deadline))
                next = e;
        if (next == nullptr) {
            w.changed.wait(lock);
            continue;
        }
        if (Clock::now() < next->deadline) {
            // A copy: the entry may be deleted while the mutex is released,
            // and wait_until reads its time point again after waking.
            Clock::time_point until = next->deadline;
            w.changed.wait_until(lock, until);
            continue;
        }
        next->firing = true;
        lock.unlock();
        cancel_of(next->handle);
        lock.lock();
        next->firing = false;
        next->armed = false;
        w.changed.notify_all();
    }
    w.running = false;
}

// Waits, holding `lock`, until the timer is not cancelling for `e`.
void settle(std::unique_lock<std::mutex>& lock, Entry* e)
{
    Shared& w = shared();
    w.changed.wait(lock, [e] { return !e->firing; });
}

} // namespace

int _qdl_watch_limit(qdl_t* handle, int ms)
{
    Shared& w = shared();
    std::unique_lock<std::mutex> lock(w.mu);
    Entry* e = entry_of(handle);
    if (ms <= 0) {
        if (e == nullptr)
            return 0;
        settle(lock, e);
        w.entries.erase(std::find(w.entries.begin(), w.entries.end(), e));
        handle->watch = nullptr;
        delete e;
        w.changed.notify_all();
        return 0;
    }
    if (e == nullptr) {
        e = new (std::nothrow) Entry(handle);
        if (e == nullptr)
            return -QDL_ERR_NOMEM;
        try {
            w.entries.push_back(e);
        } catch (...) {
            delete e;
            return -QDL_ERR_NOMEM;
        }
        if (!w.running) {
            try {
                std::thread(run).detach();
                w.running = true;
            } catch (...) {
                w.entries.pop_back();
                delete e;
                return -QDL_ERR_NOMEM;
            }
        }
        handle->watch = e;
    }
    e->ms = ms;
    w.changed.notify_all();
    return 0;
}

void _qdl_watch_arm(qdl_t* handle)
{
    Shared& w = shared();
    std::lock_guard<std::mutex> lock(w.mu);
    Entry* e = entry_of(handle);
    if (e == nullptr)
        return;
    e->deadline = Clock::now() + std::chrono::milliseconds(e->ms);
    e->armed = true;
    w.changed.notify_all();
}

void _qdl_watch_disarm(qdl_t* handle)
{
    Shared& w = shared();
    std::unique_lock<std::mutex> lock(w.mu);
    Entry* e = entry_of(handle);
    if (e == nullptr)
        return;
    settle(lock, e);
    e->armed = false;
    w.changed.notify_all();
}
