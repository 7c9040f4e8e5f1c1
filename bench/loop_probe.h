#pragma once

#include "app/event_dispatcher.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <map>

// An application (QCoreApplication or QApplication) whose event loop measures itself: how long
// each dispatch in the main thread takes (one event, timer or socket notification handed to its
// receiver, with whatever that handler runs inside it), per phase of the benchmark. The cost is
// two clock reads per event.
template <typename Application> class Probed : public Application
{
public:
    static constexpr double kSlowDispatchMs = 4.0;

    using Application::Application;

    // Dispatches from now on count for `phase` (none before the first call).
    void setPhase(const QString &phase) { m_phase = &m_phases[phase]; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_phase || m_depth > 0 || QThread::currentThread() != this->thread())
            return Application::notify(receiver, event);
        // Counted for the phase it began in.
        Phase &phase = *m_phase;
        const char *receiverClass = receiver->metaObject()->className(); // static storage
        const int eventType = int(event->type());
        ++m_depth;
        const auto start = std::chrono::steady_clock::now();
        const bool handled = Application::notify(receiver, event);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        --m_depth;
        ++phase.dispatches;
        if (ms > phase.maxMs) {
            phase.maxMs = ms;
            phase.slowestClass = receiverClass;
            phase.slowestEvent = eventType;
        }
        if (ms > kSlowDispatchMs)
            ++phase.slow;
        return handled;
    }

    // {phase: {"dispatches": n, "maxMs": x, "over4ms": n, "slowest": "receiver, event type"}}
    QJsonObject report() const
    {
        QJsonObject out;
        for (const auto &[name, phase] : m_phases)
            out[name] =
                QJsonObject{{QStringLiteral("dispatches"), qint64(phase.dispatches)},
                            {QStringLiteral("maxMs"), qRound(phase.maxMs * 1000) / 1000.0},
                            {QStringLiteral("over4ms"), qint64(phase.slow)},
                            {QStringLiteral("slowest"), QStringLiteral("%1, event %2")
                                                            .arg(QLatin1String(phase.slowestClass))
                                                            .arg(phase.slowestEvent)}};
        return out;
    }

private:
    struct Phase {
        quint64 dispatches = 0;
        quint64 slow = 0;
        double maxMs = 0;
        const char *slowestClass = ""; // the slowest dispatch's receiver and event type
        int slowestEvent = 0;
    };

    std::map<QString, Phase> m_phases;
    Phase *m_phase = nullptr;
    int m_depth = 0;
};

using ProbedApplication = Probed<QCoreApplication>;

// Before the application is created: its event loop is Qt's own, as the app's, unless the
// arguments hold --glib, which asks for GLib's.
inline void chooseEventLoop(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--glib") == 0)
            return;
    preferQtEventDispatcher();
}
