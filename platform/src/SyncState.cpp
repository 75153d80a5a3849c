#include "SyncState.h"

namespace Platform {

namespace {
struct State
{
    std::mutex lock;
    std::condition_variable changed;
};

State& state()
{
    // Never destroyed: thread-exit and static destructors still use it.
    static auto* instance = new State;
    return *instance;
}
} // namespace

std::mutex& SyncState::lock()
{
    return state().lock;
}

std::condition_variable& SyncState::changed()
{
    return state().changed;
}

void SyncState::notifyAll()
{
    state().changed.notify_all();
}

} // namespace Platform
