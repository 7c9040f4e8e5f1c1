#include "ble_backends/ble_backend.h"

#include "ble_backends/qt_bluetooth_backend.h"
#include "ble_backends/simulated_ble_backend.h"

std::unique_ptr<QObject> createBleBackend(const QString &name)
{
    if (name == QLatin1String("simulated"))
        return std::make_unique<SimulatedBleBackend>();
    return std::make_unique<QtBluetoothBackend>();
}
