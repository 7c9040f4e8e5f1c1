#pragma once

#include "pages/device_link.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <vector>

// The bridge without a window: finds and connects the devices named on the command line as the
// devices page would, keeps their links streaming to the WebSocket clients, and on SIGINT or
// SIGTERM closes the HID handles and disconnects the BLE devices before the process exits 0.
class HeadlessBridge : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDevices = 4;

    explicit HeadlessBridge(QObject *parent = nullptr);
    ~HeadlessBridge() override;

    // Connects what `targets` name; false (with the reason printed) when nothing could be.
    QCoro::Task<bool> start(QStringList targets);
    // Disconnects every device, then quits the event loop with status 0.
    QCoro::Task<> shutDown();

    int linkCount() const { return int(m_links.size()); }

private:
    QCoro::Task<QList<TavolinPtr>> findUsb();
    QCoro::Task<QList<TavolinPtr>> findBle();
    void watchSignals();

    std::vector<std::unique_ptr<DeviceLink>> m_links;
    bool m_shuttingDown = false;
};
