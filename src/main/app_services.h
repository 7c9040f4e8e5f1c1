#pragma once

#include "main/log_sink.h"
#include "server/tav_server.h"

#include <memory>

// What runs for the whole process besides the window: the log file and the local data server.
class AppServices
{
public:
    static constexpr quint16 kServerPort = 50500;

    struct Options {
        QString logPath = QStringLiteral("./debug.log");
        QString oldLogPath = QStringLiteral("./debug.log.old");
        // When set and logPath cannot be opened for appending (a read-only working directory),
        // both log files go into this folder, which is created when missing.
        QString fallbackLogFolder;
        quint16 port = kServerPort;
    };

    // Rotates and opens the log file, routes every log record to it, logs the BLE start-up line and
    // starts the data server on 127.0.0.1. A port that cannot be bound is logged and leaves the
    // application running without the server (see serverError()). A log moved to the fallback
    // folder is announced on the first console line.
    static std::unique_ptr<AppServices> start(const Options &options);
    ~AppServices();

    // The log file in use.
    QString logPath() const { return m_logPath; }

    TavServer &server() { return *m_server; }
    // Empty while the server runs; otherwise why it could not start.
    QString serverError() const { return m_serverError; }
    quint16 serverPort() const { return m_serverPort; }

private:
    AppServices() = default;

    QString m_logPath;
    std::unique_ptr<LogSink> m_sink;
    std::unique_ptr<TavServer> m_server;
    QString m_serverError;
    quint16 m_serverPort = 0;
};

// Without a display, use the offscreen platform rather than abort at start-up.
void chooseDisplayPlatform();
