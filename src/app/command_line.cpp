#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Bridges Tavolin motion sensors to Scratch: every sample goes to "
                       "ws://127.0.0.1:50500/tav."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Use simulated Tavolin devices (USB and Bluetooth) instead of real ones."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral(
            "Run without a window: log file, data server and the devices given with --connect."));
    const QCommandLineOption connect(
        QStringLiteral("connect"),
        QStringLiteral("With --headless: connect a device. TARGET is usb, ble:<device id or name>, "
                       "or all (every device one "
                       "scan of each transport finds, at most four). Repeatable."),
        QStringLiteral("TARGET"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral(
            "Serve the data on this port instead of 50500 (the Scratch extension expects 50500)."),
        QStringLiteral("PORT"));
    const QCommandLineOption batch(
        QStringLiteral("batch-ms"),
        QStringLiteral("Gather samples for up to MS milliseconds (%1 to %2, default %3) before "
                       "sending them to the WebSocket clients; %1 sends them at once.")
            .arg(TavServer::kMinBatchMs)
            .arg(TavServer::kMaxBatchMs)
            .arg(TavServer::kDefaultBatchMs),
        QStringLiteral("MS"));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("With --headless: record every sample of every device to FILE (CSV, "
                       "a new file: one that exists is not replaced) until the bridge stops."),
        QStringLiteral("FILE"));
    const QCommandLineOption replay(
        QStringLiteral("replay"),
        QStringLiteral("With --headless: play a recording back, each of its devices as a "
                       "connected device (at most four devices in all). Repeatable."),
        QStringLiteral("FILE"));
    const QCommandLineOption loop(
        QStringLiteral("loop"),
        QStringLiteral("With --replay: play the recordings again from the start when they end."));
    parser.addOptions({demo, headless, connect, port, batch, record, replay, loop});

    CommandLine line;
    if (!parser.parse(arguments)) {
        line.error = parser.errorText();
        return line;
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QFileInfo(arguments.value(0)).fileName());
        std::fputs(qPrintable(text), stdout);
        line.answered = true;
        return line;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        line.answered = true;
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.error = QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first();
        return line;
    }
    line.demo = parser.isSet(demo);
    line.headless = parser.isSet(headless);
    line.connect = parser.values(connect);
    line.record = parser.value(record);
    line.replay = parser.values(replay);
    line.loop = parser.isSet(loop);
    if (parser.isSet(port)) {
        bool ok = false;
        const uint value = parser.value(port).toUInt(&ok);
        if (!ok || value == 0 || value > 65535) {
            line.error = QStringLiteral("--port needs a number from 1 to 65535");
            return line;
        }
        line.port = quint16(value);
    }
    if (parser.isSet(batch)) {
        bool ok = false;
        const int value = parser.value(batch).toInt(&ok);
        if (!ok || value < TavServer::kMinBatchMs || value > TavServer::kMaxBatchMs) {
            line.error = QStringLiteral("--batch-ms needs a number from %1 to %2")
                             .arg(TavServer::kMinBatchMs)
                             .arg(TavServer::kMaxBatchMs);
            return line;
        }
        line.batchMs = value;
    }
    for (const QString &target : line.connect) {
        const bool known = target == QLatin1String("usb") || target == QLatin1String("all") ||
                           (target.startsWith(QLatin1String("ble:")) && target.size() > 4);
        if (!known) {
            line.error =
                QStringLiteral("Unknown --connect %1: use usb, ble:<device id or name>, or all")
                    .arg(target);
            return line;
        }
    }
    if (!line.connect.isEmpty() && !line.headless)
        line.error =
            QStringLiteral("--connect needs --headless; in the window, use the add-device card");
    else if (parser.isSet(record) && !line.headless)
        line.error =
            QStringLiteral("--record needs --headless; in the window, use the Record button");
    else if (parser.isSet(replay) && !line.headless)
        line.error = QStringLiteral(
            "--replay needs --headless; in the window, use Open recording on the devices page");
    else if (line.loop && line.replay.isEmpty())
        line.error = QStringLiteral("--loop needs --replay");
    else if (parser.isSet(record) && line.record.isEmpty())
        line.error = QStringLiteral("--record needs a file name");
    return line;
}
