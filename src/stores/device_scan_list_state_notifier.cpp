/*
 * Replaces the scan list and publishes it: with debug logging on, the outgoing list is logged
 * first, then the new one is stored before stateChanged is emitted.
 */
#include "stores/device_scan_list_state_notifier.h"

#include "base/log_categories.h"

#include <QStringList>

void DeviceScanListStateNotifier::setState(ScanList state)
{
    if (lcStores().isDebugEnabled()) {
        QStringList entries;
        for (const ScanEntry &entry : m_state)
            entries << QStringLiteral("{%1: %2}").arg(entry.first, entry.second->toString());
        rpLog("DeviceScanListStateNotifier",
              QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    m_state = std::move(state);
    emit stateChanged(m_state);
}
