#pragma once

#include <QString>

// Where a connected device stands, as its card and the bridge's console show it. Only streaming
// means that samples flow.
struct DeviceState {
    enum class Phase { Connecting, Streaming, Stalled, Reconnecting, Failed };
    // Why a device failed; each has a text for the user and what to do about it.
    enum class Failure { None, OpenFailed, StartFailed, NotBack };

    Phase phase = Phase::Connecting;
    QString step;           // Connecting: the start-up step that runs ("_initTav", ...)
    double sampleRate = 0;  // Streaming: samples in the last second
    int attempt = 0;        // Reconnecting: the attempt under way or next
    int nextTrySeconds = 0; // Reconnecting: when the next attempt starts
    Failure failure = Failure::None;
    QString detail; // Failed: what went wrong, as the transport reported it

    static DeviceState connecting(QString step)
    {
        DeviceState state;
        state.step = std::move(step);
        return state;
    }
    static DeviceState streaming(double sampleRate = 0) { return of(Phase::Streaming, sampleRate); }
    static DeviceState stalled() { return of(Phase::Stalled); }
    static DeviceState reconnecting(int attempt, int nextTrySeconds)
    {
        DeviceState state = of(Phase::Reconnecting);
        state.attempt = attempt;
        state.nextTrySeconds = nextTrySeconds;
        return state;
    }
    static DeviceState failed(Failure failure, QString detail)
    {
        DeviceState state = of(Phase::Failed);
        state.failure = failure;
        state.detail = std::move(detail);
        return state;
    }

    bool operator==(const DeviceState &) const = default;

private:
    static DeviceState of(Phase phase, double sampleRate = 0)
    {
        DeviceState state;
        state.phase = phase;
        state.sampleRate = sampleRate;
        return state;
    }
};

// One line in English for the console and the log: "streaming (20 samples/s)".
QString describeState(const DeviceState &state);
// What to do about a failure, in English: for a USB device that cannot be opened, the permission
// hint and the udev rule.
QString failureAdvice(DeviceState::Failure failure);
