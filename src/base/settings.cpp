#include "base/settings.h"

#include "base/log_categories.h"

#include <QStandardPaths>

#include <array>

namespace
{

// The libraries' usual file names on each platform.
QString defaultHidapiLibrary()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("hidapi.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libhidapi.0.dylib");
#else
    return QStringLiteral("libhidapi-hidraw.so.0");
#endif
}

QString defaultLibusbLibrary()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("libusb-1.0.23.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libusb-1.0.0.dylib");
#else
    return QStringLiteral("libusb-1.0.so.0");
#endif
}

struct Entry {
    Settings::Key key;
    const char *name;
    QString (*defaultValue)();
};

const std::array kEntries{
    Entry{Settings::Key::InterfaceLocale, "interface/locale", [] { return QString(); }},
    Entry{Settings::Key::ScratchEditorUrl, "scratch/editorUrl",
          [] { return QString::fromLatin1(Settings::kDefaultScratchEditorUrl); }},
    Entry{Settings::Key::HidapiLibrary, "usb/hidapiLibrary", &defaultHidapiLibrary},
    Entry{Settings::Key::LibusbLibrary, "usb/libusbLibrary", &defaultLibusbLibrary},
    Entry{Settings::Key::BleBackend, "ble/backend", [] { return QStringLiteral("qt_bluetooth"); }},
    Entry{Settings::Key::RecordingFolder, "recording/folder",
          [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }},
};

const Entry &entryFor(Settings::Key key)
{
    for (const Entry &entry : kEntries)
        if (entry.key == key)
            return entry;
    Q_UNREACHABLE();
}

std::unique_ptr<Settings> &slot()
{
    static std::unique_ptr<Settings> settings;
    return settings;
}

} // namespace

Settings::Settings(std::unique_ptr<QSettings> store) : m_store(std::move(store)) {}

Settings &Settings::instance()
{
    auto &settings = slot();
    if (!settings)
        settings.reset(new Settings(
            std::make_unique<QSettings>(QStringLiteral("Tavolin"), QStringLiteral("Tavolin App"))));
    return *settings;
}

void Settings::useFile(const QString &path)
{
    slot().reset(new Settings(std::make_unique<QSettings>(path, QSettings::IniFormat)));
}

QVariant Settings::value(Key key) const
{
    const QMutexLocker lock(&m_lock);
    const Entry &entry = entryFor(key);
    return m_store->value(QLatin1String(entry.name), entry.defaultValue());
}

void Settings::setValue(Key key, const QVariant &value)
{
    const QMutexLocker lock(&m_lock);
    const QString name = QLatin1String(entryFor(key).name);
    // What is stored already is not written again (the language is set at every start).
    if (m_store->contains(name) && m_store->value(name) == value)
        return;
    m_store->setValue(name, value);
    sync();
}

std::optional<TrText> Settings::saveProblem() const
{
    const QMutexLocker lock(&m_lock);
    if (m_store->status() == QSettings::FormatError)
        return TrText{"settings.notKeptFormat", {{QStringLiteral("path"), m_store->fileName()}}};
    if (m_unsaved || !m_store->isWritable())
        return TrText{"settings.notKeptAccess", {{QStringLiteral("path"), m_store->fileName()}}};
    return std::nullopt;
}

void Settings::sync()
{
    const QMutexLocker lock(&m_lock);
    m_store->sync();
    const bool failed = m_store->status() != QSettings::NoError;
    if (failed && !m_unsaved)
        qCWarning(lcMain).noquote()
            << QStringLiteral("The settings cannot be saved to %1 (%2): the language and device "
                              "names chosen now last until the program ends")
                   .arg(m_store->fileName(), m_store->status() == QSettings::AccessError
                                                 ? QStringLiteral("it cannot be written")
                                                 : QStringLiteral("it is not a settings file"));
    m_unsaved = failed;
}

namespace
{

// Device keys hold "/" and ":", which QSettings would read as groups; they are kept
// percent-encoded.
QString deviceNameEntry(const QString &key)
{
    return QStringLiteral("deviceNames/") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

} // namespace

QString Settings::deviceName(const QString &key) const
{
    const QMutexLocker lock(&m_lock);
    return m_store->value(deviceNameEntry(key)).toString();
}

void Settings::setDeviceName(const QString &key, const QString &name)
{
    const QMutexLocker lock(&m_lock);
    if (name.isEmpty())
        m_store->remove(deviceNameEntry(key));
    else
        m_store->setValue(deviceNameEntry(key), name);
    sync();
}

QUrl Settings::scratchEditorUrl() const
{
    const QMutexLocker lock(&m_lock);
    const QString text = value(Key::ScratchEditorUrl).toString();
    QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
        if (url.path().isEmpty())
            url.setPath(QStringLiteral("/"));
        return url;
    }
    if (text != m_refusedEditorUrl) // said once, not every time the address is shown or opened
        qCWarning(lcMain).noquote()
            << QStringLiteral("Refusing the Scratch editor address \"%1\": it is not "
                              "a complete https address. Using %2 instead.")
                   .arg(text, QLatin1String(kDefaultScratchEditorUrl));
    m_refusedEditorUrl = text;
    return QUrl(QString::fromLatin1(kDefaultScratchEditorUrl));
}
