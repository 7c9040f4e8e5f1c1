#pragma once

#include "server/tav_server.h"

#include <QString>
#include <QStringList>

// What the user asked for on the command line.
struct CommandLine {
    bool demo = false;
    bool headless = false;
    QStringList connect; // "usb", "ble:<id or name>" or "all"
    quint16 port = 50500;
    // How long the data server gathers samples before it writes them to its clients.
    int batchMs = TavServer::kDefaultBatchMs;
    QString record;     // the file to record every sample to
    QStringList replay; // recordings to play back as devices
    bool loop = false;  // play the recordings again when they end
    // Set when the arguments cannot be used; the one-line reason.
    QString error;
    // --help or --version was answered; the process should exit with status 0.
    bool answered = false;

    // Parses `arguments` (argv as a list, program first). Prints --help and --version itself.
    static CommandLine parse(const QStringList &arguments);
};
