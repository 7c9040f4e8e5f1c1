#pragma once

#include <QObject>

// SIGINT and SIGTERM as a Qt signal on the event loop, so that the program stops as it does when
// the user stops it: the window closes, the bridge disconnects its devices, a recording ends with
// its last samples. Logs the signal. One per process: it takes over both signals' handling.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    void received(int signal);
};
