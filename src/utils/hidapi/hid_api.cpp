#include "utils/hidapi/hid_api.h"

#include "base/settings.h"

#include <hidapi/hidapi.h>

#include <cwchar>

std::shared_ptr<HidApi> HidApi::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<HidApi> api;
    std::lock_guard lock(mutex);
    if (!api)
        api = std::make_shared<HidApi>(
            Settings::instance().value(Settings::Key::HidapiLibrary).toString());
    return api;
}

HidApi::HidApi(const QString &fileName)
    : m_library(fileName, QStringLiteral("USB devices need hidapi: on Debian or Ubuntu install the "
                                         "package libhidapi-hidraw0."))
{
}

template <typename Function> Function HidApi::entry(const char *name)
{
    std::lock_guard lock(m_mutex);
    QFunctionPointer &address = m_entries[QByteArray(name)];
    if (!address)
        address = m_library.resolve<QFunctionPointer>(name);
    return reinterpret_cast<Function>(address);
}

HidApi::Handle HidApi::open(quint16 vendorId, quint16 productId)
{
    return entry<Handle (*)(unsigned short, unsigned short, const wchar_t *)>("hid_open")(
        vendorId, productId, nullptr);
}

HidApi::Handle HidApi::openPath(const QByteArray &path)
{
    return entry<Handle (*)(const char *)>("hid_open_path")(path.constData());
}

QList<HidNode> HidApi::enumerate(quint16 vendorId, quint16 productId)
{
    hid_device_info *const list = entry<hid_device_info *(*)(unsigned short, unsigned short)>(
        "hid_enumerate")(vendorId, productId);
    QList<HidNode> nodes;
    for (const hid_device_info *info = list; info; info = info->next) {
        if (!info->path)
            continue;
        HidNode node;
        node.path = QByteArray(info->path);
        if (info->serial_number)
            node.serialNumber = QString::fromWCharArray(info->serial_number);
        node.location = usbLocationOfHidPath(node.path);
        nodes.append(node);
    }
    if (list)
        entry<void (*)(hid_device_info *)>("hid_free_enumeration")(list);
    return nodes;
}

int HidApi::write(Handle handle, const quint8 *data, size_t length)
{
    return entry<int (*)(Handle, const unsigned char *, size_t)>("hid_write")(handle, data, length);
}

int HidApi::sendFeatureReport(Handle handle, const quint8 *data, size_t length)
{
    return entry<int (*)(Handle, const unsigned char *, size_t)>("hid_send_feature_report")(
        handle, data, length);
}

int HidApi::readTimeout(Handle handle, quint8 *data, size_t length, int milliseconds)
{
    return entry<int (*)(Handle, unsigned char *, size_t, int)>("hid_read_timeout")(
        handle, data, length, milliseconds);
}

void HidApi::close(Handle handle)
{
    entry<void (*)(Handle)>("hid_close")(handle);
}

QString HidApi::error(Handle handle)
{
    const wchar_t *text = entry<const wchar_t *(*)(Handle)>("hid_error")(handle);
    if (!text)
        return QString();
    return QString::fromWCharArray(text, qsizetype(std::wcslen(text)));
}
