// A BlueZ stand-in for Tavolin sensors on the system bus that DBUS_SYSTEM_BUS_ADDRESS names
// (a private bus, never the machine's own): owns org.bluez and serves what a Low Energy central
// uses of it. Prints "ready" once it answers.
//
//   tavolin-bluez-standin [--devices N] [--no-adapter]

#include "object_tree.h"
#include "standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption devices(QStringLiteral("devices"),
                                     QStringLiteral("How many Tavolin sensors are around (2)."),
                                     QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption noAdapter(QStringLiteral("no-adapter"),
                                       QStringLiteral("The machine has no Bluetooth adapter."));
    parser.addOptions({devices, noAdapter});
    parser.process(app);

    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) {
        std::fputs("tavolin-bluez-standin: set DBUS_SYSTEM_BUS_ADDRESS to a private bus\n", stderr);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tavolin-bluez-standin: cannot reach the bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    ObjectTree::registerTypes();
    ObjectTree tree(bus);
    BluezStandIn standIn(tree, {parser.value(devices).toInt(), !parser.isSet(noAdapter)});
    if (!bus.registerVirtualObject(QStringLiteral("/"), &tree, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.bluez"))) {
        std::fprintf(stderr, "tavolin-bluez-standin: cannot serve org.bluez: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
