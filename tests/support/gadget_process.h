#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// One tavolin-usb-gadget process: a Tavolin sensor plugged into one of the VM's USB device
// controllers, driven through its input and read back through its log (see sim/usb_gadget).
class GadgetProcess
{
public:
    // The sensor the gadget plays.
    struct Sensor {
        QString udc;    // "dummy_udc.0"
        QString name;   // its configfs folder
        QString serial; // its USB serial number
        quint32 seed = 1;
        std::array<int, 3> codes{}; // acceleration, angular-rate and data-rate codes at power-on
    };
    // A configuration as the gadget took it from a "D" command.
    struct Configuration {
        std::array<int, 3> codes{};
        quint32 fromSequence = 0; // the first frame made with it
    };

    // Starts the gadget, which plugs itself in; plugged() says when it has.
    GadgetProcess(const QString &program, Sensor sensor, const QString &logPath);
    // Ends its input: it unplugs and takes the gadget down.
    ~GadgetProcess();

    const Sensor &sensor() const { return m_sensor; }
    // Whether it runs and has plugged itself in; its error output otherwise.
    bool waitPlugged(int timeoutMs, QString *why);
    // Sends one command (see sim/usb_gadget/main.cpp) and waits until the gadget has carried it
    // out; false with the reason when it refused or did not answer.
    bool command(const QString &line, QString *why = nullptr);

    QStringList log() const;
    // The log lines from the last that is exactly `line` on (the whole log when there is none).
    QStringList logSince(const QString &line) const;
    // The payloads of the output reports it received, in hex, from `lines`.
    static QStringList outputs(const QStringList &lines);
    // The last configuration that `lines` record, if any.
    static std::optional<Configuration> lastConfiguration(const QStringList &lines);

private:
    int answeredCommands() const;

    Sensor m_sensor;
    QString m_logPath;
    QProcess m_process;
};
