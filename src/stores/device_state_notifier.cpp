/*
 * Keeps the list of connected device records and announces its changes. Adding, removing and
 * renaming each pass a list to setState, which logs the old value when debug logging is on, stores
 * the new one and emits stateChanged. The entries are shared pointers, so copies of the list refer
 * to the same records.
 */
#include "stores/device_state_notifier.h"

#include "base/log_categories.h"

#include <QStringList>

#include <algorithm>

void rpLog(const char *storeType, const QString &previousValue)
{
    qCDebug(lcStores).noquote()
        << QStringLiteral("[%1] value: %2").arg(QLatin1String(storeType), previousValue);
}

QString describe(const TavolinList &records)
{
    QStringList parts;
    for (const TavolinPtr &record : records)
        parts << record->toString();
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void DeviceStateNotifier::setState(TavolinList state)
{
    if (lcStores().isDebugEnabled())
        rpLog("DeviceStateNotifier", describe(m_state));
    m_state = std::move(state);
    emit stateChanged(m_state);
}

bool DeviceStateNotifier::holds(const Tavolin &record) const
{
    return std::any_of(m_state.begin(), m_state.end(), [&](const TavolinPtr &connected) {
        return connected->connectMode == record.connectMode && connected->address == record.address;
    });
}

void DeviceStateNotifier::addConnectedDevice(const TavolinPtr &record)
{
    TavolinList next = m_state;
    next.append(record);
    setState(std::move(next));
}

void DeviceStateNotifier::removeDevice(const TavolinPtr &record)
{
    // The list is rebuilt and published even when no record matched, so stateChanged may carry
    // equal contents.
    TavolinList next;
    for (const TavolinPtr &existing : m_state)
        if (!(*existing == *record))
            next.append(existing);
    setState(std::move(next));
}

void DeviceStateNotifier::updateDeviceName(const QString &address, const QString &name)
{
    const auto it = std::find_if(m_state.begin(), m_state.end(),
                                 [&](const TavolinPtr &r) { return r->address == address; });
    if (it == m_state.end())
        return;
    qCDebug(lcAppState).noquote() << address + QStringLiteral(" updateDeviceName ") + (*it)->name +
                                         QStringLiteral(" to ") + name;
    (*it)->name = name;
    // The rename is made in the shared record itself, so earlier copies of the list see it too;
    // this call is what emits stateChanged.
    setState(TavolinList(m_state));
}
