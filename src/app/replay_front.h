#pragma once

#include "app/core_thread.h"
#include "stores/models/tavolin.h"

#include <QObject>

#include <memory>

class RecordingPlayer;

// The window's side of a recording played back, whose player runs on the core's thread: its
// file and length, how far it has played and whether it is paused or finished (asked for when
// shown), and pausing, resuming and restarting it, handed to the player on its thread.
class ReplayFront : public QObject
{
    Q_OBJECT
public:
    // The recording that `record` (a device of it) is played from; null when it is not one.
    static std::unique_ptr<ReplayFront> forRecord(const Tavolin &record);
    explicit ReplayFront(std::shared_ptr<RecordingPlayer> player, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    qint64 durationUs() const { return m_durationUs; }

    bool isPaused() const;
    bool isFinished() const;
    qint64 positionUs() const;

    void pause();
    void resume();
    void restart();

signals:
    // Paused, resumed, restarted or finished, or a device's first or last sample played.
    void stateChanged();

private:
    std::shared_ptr<RecordingPlayer> m_player; // used on its own thread only
    QString m_path;
    qint64 m_durationUs = 0;
    CoreRelay m_relay;
};
