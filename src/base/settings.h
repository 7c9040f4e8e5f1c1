#pragma once

#include "base/localization.h"

#include <QRecursiveMutex>
#include <QSettings>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

// The application's persisted settings. Every key has its name and default in one table; the
// values live in the platform's usual place (QSettings), or in a file given for tests. Safe to use
// from any thread: reads and writes take turns.
class Settings
{
public:
    enum class Key {
        InterfaceLocale,  // "zh-TW" or "en-US"; empty until the user or the first start picks one
        ScratchEditorUrl, // https address of the hosted Scratch editor
        HidapiLibrary,    // file name (or path) of the hidapi library
        LibusbLibrary,    // file name of the libusb-1.0 library
        BleBackend,       // "qt_bluetooth" (real devices) or "simulated"
        RecordingFolder,  // where the window's recordings go; the documents folder until chosen
    };

    static constexpr const char *kDefaultScratchEditorUrl = "https://scratch.tavolin.app/";

    // The process-wide settings, in the platform's usual place unless useFile() was called. One per
    // process because QSettings keeps one store per organisation and application, and because the
    // hidapi and libusb libraries it names are loaded once for the process, by the transports.
    static Settings &instance();
    // Keeps the settings in an INI file at `path` from now on (tests, portable installs).
    static void useFile(const QString &path);

    QVariant value(Key key) const;
    void setValue(Key key, const QVariant &value);

    QString interfaceLocale() const { return value(Key::InterfaceLocale).toString(); }
    void setInterfaceLocale(const QString &locale) { setValue(Key::InterfaceLocale, locale); }

    // The name the user gave the device with `key`, or the empty text.
    QString deviceName(const QString &key) const;
    // Remembers `name` for the device with `key`; the empty text forgets it.
    void setDeviceName(const QString &key, const QString &name);

    // The editor's address; a stored value that is not an https address is refused with a
    // warning and the default is used.
    QUrl scratchEditorUrl() const;

    // Why what is chosen now will not be kept (the settings file cannot be written, or is not a
    // settings file), in the user's language; nothing while they can be saved.
    std::optional<TrText> saveProblem() const;

    // Writes the settings now. When they cannot be written, says so in the log, once until they
    // can again: what was chosen then lasts until the program ends.
    void sync();

private:
    explicit Settings(std::unique_ptr<QSettings> store);

    mutable QRecursiveMutex m_lock; // one QSettings object is not safe across threads
    std::unique_ptr<QSettings> m_store;
    bool m_unsaved = false;             // the last sync() failed
    mutable QString m_refusedEditorUrl; // the last editor address refused, said once
};
