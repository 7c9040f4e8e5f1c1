#include "devices/device_state.h"

namespace
{

QString stepText(const QString &step)
{
    if (step == QLatin1String("_initTav"))
        return QStringLiteral("opening");
    if (step == QLatin1String("_connectTav"))
        return QStringLiteral("starting");
    if (step == QLatin1String("_getTavConfig"))
        return QStringLiteral("reading its settings");
    return step;
}

} // namespace

QString describeState(const DeviceState &state)
{
    switch (state.phase) {
    case DeviceState::Phase::Connecting:
        return QStringLiteral("connecting (%1)").arg(stepText(state.step));
    case DeviceState::Phase::Streaming:
        return QStringLiteral("streaming (%1 samples/s)").arg(qRound(state.sampleRate));
    case DeviceState::Phase::Stalled:
        return QStringLiteral("stalled: no sample for 2 s");
    case DeviceState::Phase::Reconnecting:
        return QStringLiteral("reconnecting (attempt %1, next try in %2 s)")
            .arg(state.attempt)
            .arg(state.nextTrySeconds);
    case DeviceState::Phase::Failed:
        return QStringLiteral("failed: %1. %2").arg(state.detail, failureAdvice(state));
    }
    return QString();
}

QString durationText(int seconds)
{
    if (seconds >= 60 && seconds % 60 == 0)
        return seconds == 60 ? QStringLiteral("1 minute")
                             : QStringLiteral("%1 minutes").arg(seconds / 60);
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString failureAdvice(const DeviceState &state)
{
    switch (state.failure) {
    case DeviceState::Failure::OpenFailed:
#if defined(Q_OS_LINUX)
        return QStringLiteral(
            "Check the cable. On Linux the app needs access to the sensor: add the rule "
            "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"04d9\", ATTRS{idProduct}==\"b564\", "
            "TAG+=\"uaccess\" to /etc/udev/rules.d/70-tavolin.rules (the package installs it), "
            "plug the sensor in again and press Retry.");
#else
        return QStringLiteral("Check the cable, plug the sensor in again and press Retry.");
#endif
    case DeviceState::Failure::StartFailed:
        return QStringLiteral("Switch the sensor off and on again, then press Retry.");
    case DeviceState::Failure::NotBack:
        return QStringLiteral("It did not come back within %1. Check that it is switched on and "
                              "near, or plugged in, then press Retry.")
            .arg(durationText(state.giveUpSeconds));
    case DeviceState::Failure::None:
        break;
    }
    return QString();
}
