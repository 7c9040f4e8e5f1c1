#pragma once

#include <QString>

// Where a connected device stands, as its card and the bridge's console show it. Only streaming
// means that samples flow.
struct DeviceState {
    enum class Phase { Connecting, Streaming, Stalled, Reconnecting, Failed };
    // Why a device failed; each has a text for the user and what to do about it.
    enum class Failure { None, OpenFailed, StartFailed, NotBack };
    // Why a streaming device sends nothing on purpose, when it does: a recording played back is
    // paused, has not reached the device's first sample yet, or has played its last.
    enum class HeldBack { None, Paused, NotYet, Ended };

    Phase phase = Phase::Connecting;
    QString step;                       // Connecting: the start-up step that runs ("_initTav", ...)
    double sampleRate = 0;              // Streaming: samples in the last second
    HeldBack heldBack = HeldBack::None; // Streaming
    int attempt = 0;                    // Reconnecting: the attempt under way or next
    int nextTrySeconds = 0;             // Reconnecting: when the next attempt starts
    Failure failure = Failure::None;
    QString detail;        // Failed: what went wrong, as the transport reported it
    int giveUpSeconds = 0; // Failed, NotBack: how long a device that went away is looked for

    static DeviceState connecting(QString step)
    {
        DeviceState state;
        state.step = std::move(step);
        return state;
    }
    static DeviceState streaming(double sampleRate = 0, HeldBack heldBack = HeldBack::None)
    {
        DeviceState state = of(Phase::Streaming, sampleRate);
        state.heldBack = heldBack;
        return state;
    }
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
    static DeviceState notBack(QString detail, int giveUpSeconds)
    {
        DeviceState state = failed(Failure::NotBack, std::move(detail));
        state.giveUpSeconds = giveUpSeconds;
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
// hint and the udev rule; for one that did not come back, how long it was looked for.
QString failureAdvice(const DeviceState &state);
// A time in English, in whole minutes when it is some ("2 minutes"), else in seconds.
QString durationText(int seconds);
