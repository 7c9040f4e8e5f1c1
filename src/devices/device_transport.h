#pragma once

#include "devices/device_protocol.h"
#include "devices/device_state.h"
#include "stores/sample_event.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>
#include <stdexcept>

// Raised by a start-up step when the device cannot go on.
class TransportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What a device link needs of one device, whatever reaches it. The link runs the start-up chain
// as initTav, connectTav, getTavConfig in that order, then startStream; each implementation
// sends its own bytes, pauses and log lines. Destroying a transport abandons any step it runs.
class DeviceTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the device. Throws TransportError when it cannot be opened.
    virtual QCoro::Task<> initTav() = 0;
    // Sends the start commands; the configuration they put in force, if they set one.
    virtual QCoro::Task<std::optional<DeviceConfig>> connectTav() = 0;
    // The device's configuration, if it can tell; `cached` is what the record holds.
    virtual QCoro::Task<std::optional<DeviceConfig>> getTavConfig(DeviceConfig cached) = 0;
    // Applies a configuration after start-up; true when the device took it.
    virtual QCoro::Task<bool> applyConfig(DeviceConfig config) = 0;
    // From now on every raw sample is reported by sampleReceived().
    virtual void startStream() = 0;
    // The user's disconnect: closes or disconnects the device.
    virtual QCoro::Task<> disconnectDevice() = 0;
    // Why the device sends nothing on purpose, while it does (a recording paused or played to
    // its end): the link does not take that silence for a stall, and shows why.
    virtual DeviceState::HeldBack heldBack() const { return DeviceState::HeldBack::None; }

signals:
    // One raw sample as {deviceId, [characteristicId,] value}.
    void sampleReceived(const SampleEventPtr &raw);
    // The device went away by itself.
    void lost();
    // What heldBack() says may have changed.
    void heldBackChanged();
};
