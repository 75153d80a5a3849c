#pragma once

#include <QString>

class SimulatedHidDevice;

// The side of the fixture tree that a simulated device asks for its node and sysfs entries.
// Called from any thread, never with the device's own locks held.
class FixtureNodeHost
{
public:
    virtual ~FixtureNodeHost() = default;

    // Picks the hidraw number the kernel would give the device now; -1 on failure.
    virtual int reserveNodeNumber() = 0;
    virtual QString nodePathFor(int number) const = 0;
    // Creates (publish) or removes the sysfs entries of the device's node.
    virtual bool publishNode(SimulatedHidDevice* device, int number) = 0;
    virtual void withdrawNode(SimulatedHidDevice* device) = 0;
    // The last handle on a gone node was closed: its number is free again.
    virtual void releaseNodeNumber(int number) = 0;
};
