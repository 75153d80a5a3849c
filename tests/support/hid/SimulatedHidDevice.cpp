/*
 * Public face of a simulated device: each call forwards to Private, which owns the device thread,
 * the node socket and all locking. The thread starts in the constructor, before the device is
 * attached to any host. The default hooks silently take every output report and refuse both kinds
 * of feature request.
 */
#include "SimulatedHidDevice.h"

#include "FixtureNodeHost.h"
#include "SimulatedHidDevicePrivate.h"

SimulatedHidDevice::SimulatedHidDevice() : d(new Private(this))
{
    d->start();
}

SimulatedHidDevice::~SimulatedHidDevice()
{
    stop();
}

void SimulatedHidDevice::sendInputReport(const QByteArray& report)
{
    d->scheduleInput(report);
}

void SimulatedHidDevice::setLatency(int milliseconds)
{
    d->setLatency(milliseconds);
}

void SimulatedHidDevice::setAcceptingOutput(bool accepting)
{
    d->setAcceptingOutput(accepting);
}

void SimulatedHidDevice::unplug()
{
    d->unplug();
}

void SimulatedHidDevice::replug()
{
    // plug's result is dropped; it does nothing when the device is already plugged, stopping, or
    // never attached.
    d->plug();
}

bool SimulatedHidDevice::isPlugged() const
{
    return d->isPlugged();
}

int SimulatedHidDevice::openHandleCount() const
{
    return d->openHandleCount();
}

int SimulatedHidDevice::inputRoom() const
{
    return d->inputRoom();
}

int SimulatedHidDevice::outputReportCount() const
{
    return d->outputReportCount();
}

QString SimulatedHidDevice::nodePath() const
{
    return d->nodePath();
}

int SimulatedHidDevice::hidrawNumber() const
{
    return d->nodeNumber();
}

void SimulatedHidDevice::stop()
{
    d->stop();
}

void SimulatedHidDevice::handleOutputReport(const QByteArray&) {}

bool SimulatedHidDevice::handleSetFeature(const QByteArray&)
{
    return false;
}

bool SimulatedHidDevice::handleGetFeature(QByteArray&)
{
    return false;
}
