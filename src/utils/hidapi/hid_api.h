#pragma once

#include "base/native_library.h"
#include "utils/hidapi/hid_nodes.h"

#include <QHash>

#include <cstddef>
#include <memory>
#include <mutex>

struct hid_device_;

// The hidapi entry points of one loaded library, each resolved at its first use. Safe to use
// from several threads.
class HidApi
{
public:
    using Handle = hid_device_ *;

    // The library named by the settings, loaded once for the process (throws LibraryLoadError).
    static std::shared_ptr<HidApi> shared();
    // The default library file name on this platform.

    explicit HidApi(const QString &fileName);

    QString fileName() const { return m_library.fileName(); }

    Handle open(quint16 vendorId, quint16 productId);
    Handle openPath(const QByteArray &path);
    // The device nodes of a vendor and product, each with its USB location when it has one.
    QList<HidNode> enumerate(quint16 vendorId, quint16 productId);
    int write(Handle handle, const quint8 *data, size_t length);
    int sendFeatureReport(Handle handle, const quint8 *data, size_t length);
    int readTimeout(Handle handle, quint8 *data, size_t length, int milliseconds);
    void close(Handle handle);
    // The last error text of `handle`; empty when hidapi has none.
    QString error(Handle handle);

private:
    template <typename Function> Function entry(const char *name);

    NativeLibrary m_library;
    std::mutex m_mutex;
    QHash<QByteArray, QFunctionPointer> m_entries;
};
