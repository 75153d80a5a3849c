#pragma once

#include "KernelObject.h"
#include "SyncState.h"

namespace Platform {

// An event; its state is guarded by SyncState::lock().
class EventObject : public KernelObject
{
public:
    EventObject(bool manualReset, bool signalled)
        : KernelObject(Kind::Event), m_manualReset(manualReset), m_signalled(signalled)
    {}

    // The following require SyncState::lock().
    void set();
    void reset() { m_signalled = false; }
    // True when signalled; an auto-reset event is reset by the successful wait.
    bool tryConsume();
    // The threads waiting for this event; set() wakes them.
    WaitList& waiters() { return m_waiters; }

private:
    WaitList m_waiters;
    const bool m_manualReset;
    bool m_signalled;
};

} // namespace Platform
