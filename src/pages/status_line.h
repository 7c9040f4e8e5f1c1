#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

class CopyField;
class DevicesFront;
class ElidedLabel;
class QLabel;
class ServerFront;

// The data server as Scratch sees it, under both pages: the WebSocket address to copy, whether
// it serves (or why not, in the user's language), how many Scratch clients are connected, and
// the samples per second of all devices together. It reads them once a second.
class StatusLine : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;
    static constexpr int kHeight = 32;

    StatusLine(const ServerFront &server, const DevicesFront &devices, QWidget *parent = nullptr);

    CopyField *address() const { return m_address; }
    QLabel *serving() const { return m_serving; }
    QLabel *clients() const { return m_clients; }
    QLabel *rate() const { return m_rate; }
    // Reads the server and the devices now.
    void refresh();

    static constexpr std::chrono::milliseconds kScratchWait{15000};
    // The editor was opened: when no Scratch client has connected `within` that time, the line
    // says that the browser may be keeping Scratch from this computer (scratchMissing()).
    void expectScratch(std::chrono::milliseconds within = kScratchWait);
    ElidedLabel *browserHint() const { return m_hint; }

signals:
    // No Scratch client came after the editor was opened (true), or one came since (false).
    void scratchMissing(bool missing);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString failureReason() const;

    const ServerFront &m_server;
    const DevicesFront &m_devices;
    QTimer m_timer;
    QLabel *m_caption;
    CopyField *m_address;
    QLabel *m_serving;
    QLabel *m_clients;
    QLabel *m_rate;
    ElidedLabel *m_hint;
    // The hint takes nearly all the room left in the line while it shows.
    static constexpr int kHintStretch = 100;
    QTimer m_scratchWait;
    bool m_scratchMissing = false;
    // The colour m_serving has: restyling a widget repolishes it, so only a change restyles it.
    QString m_servingSheet;
};
