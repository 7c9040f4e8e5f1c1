#pragma once

#include "stores/models/tavolin.h"

#include <QList>
#include <QObject>

#include <memory>

using TavolinPtr = std::shared_ptr<Tavolin>;
using TavolinList = QList<TavolinPtr>;

// Logs the value every store held before each update (FINE on "main").
void rpLog(const char *storeType, const QString &previousValue);
QString describe(const TavolinList &records);

// The connected devices, in the order they were added. Every change publishes a new list.
class DeviceStateNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const TavolinList &state() const { return m_state; }
    // Whether a connected record holds the device of `record` (a scan's entry): one with the same
    // transport and address.
    bool holds(const Tavolin &record) const;

    void addConnectedDevice(const TavolinPtr &record);
    // Removes every record equal to `record` (the same device object).
    void removeDevice(const TavolinPtr &record);
    // Renames the first record with `address`; nothing happens when there is none.
    void updateDeviceName(const QString &address, const QString &name);
    // The whole list at once (a copy of another store's).
    void setState(TavolinList state);

signals:
    void stateChanged(const TavolinList &state);

private:

    TavolinList m_state;
};
