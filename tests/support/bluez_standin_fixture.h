#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QVariant>

#include <memory>

// A private D-Bus system bus (dbus-daemon with its own configuration) with the BlueZ stand-in on
// it, for the Qt Bluetooth backend. The bus lives as long as the fixture and this process's
// system bus is pointed at it, as Qt reads the address once; the stand-in is started anew for
// each test. Every process it starts is stopped when the fixture goes, and also, by the kernel,
// when this process dies.
class BluezStandInFixture
{
public:
    // The stand-in program and the bus configuration to start.
    BluezStandInFixture(QString standInProgram, QString busConfig);
    ~BluezStandInFixture();

    // Starts the bus and points DBUS_SYSTEM_BUS_ADDRESS at it, with Qt Bluetooth forced onto its
    // D-Bus backend. Call before anything uses Bluetooth. Empty when started, else why not.
    QString startBus();
    // (Re)starts the stand-in with these arguments and waits until it serves org.bluez.
    QString startStandIn(const QStringList &arguments = {});
    void stopStandIn();

    // Calls a method of the stand-in's control interface; the reply's arguments, or an invalid
    // variant and a warning on error.
    QVariant control(const QString &method, const QVariantList &arguments = {});
    // How one device stands (see the stand-in's Inspect).
    QVariantMap inspect(const QString &name);

    QString busAddress() const { return m_address; }
    qint64 busPid() const { return m_bus ? m_bus->processId() : 0; }
    qint64 standInPid() const { return m_standIn ? m_standIn->processId() : 0; }

private:
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments);
    static void stop(std::unique_ptr<QProcess> &process);

    QString m_standInProgram;
    QString m_busConfig;
    QString m_address;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_standIn;
};
