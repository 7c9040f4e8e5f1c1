#pragma once

#include "stores/device_state_notifier.h"

#include <QObject>
#include <QPair>

// One entry of the scan list: the name to show and the record.
using ScanEntry = QPair<QString, TavolinPtr>;
using ScanList = QList<ScanEntry>;

// The Tavolin devices found by the last scan; replaced as a whole after every scan, with what
// the transport's driver found.
class DeviceScanListStateNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const ScanList &state() const { return m_state; }
    void setState(ScanList state);

signals:
    void stateChanged(const ScanList &state);

private:
    ScanList m_state;
};
