#pragma once

#include "utils/hidapi/hid_api.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

class HidIoThread;

// One USB HID Tavolin device. Every hidapi call on the open handle runs on the device's own I/O
// thread, so the window never waits on USB; results and samples come back to the owner's thread
// in order. Diagnostics go to standard output, not to the log file.
class HID : public QObject
{
    Q_OBJECT
public:
    using MessageWriter = std::function<void(const QString &)>;

    static constexpr int kReadUntilLimitMs = 2000;

    // Nothing is opened or loaded yet. Without `api`, the process-wide hidapi is loaded at the
    // first operation that needs it.
    HID(quint16 vendorId, quint16 productId, std::shared_ptr<HidApi> api = {},
        QObject *parent = nullptr);
    ~HID() override;

    // 0 on success, -1 when no device could be opened. Throws LibraryLoadError when hidapi is
    // missing.
    int open();
    bool isOpen() const { return m_handle != nullptr; }

    // One output report; the hidapi result, or -1 without any call when not open.
    QCoro::Task<int> write(QByteArray report);
    // One feature report; the hidapi result, or -1 without any call when not open.
    QCoro::Task<int> sendFeatureReport(QByteArray report);
    // The reply to a request: the bytes from the first 0x49 on, once 15 or more are gathered.
    // Fewer on a read error, a close, or after kReadUntilLimitMs.
    QCoro::Task<QByteArray> readUntil();

    // Starts cutting input reports into sample frames, delivered by frameReceived() until
    // cancelTavRead() or close().
    void tavRead();
    void cancelTavRead();

    // Stops the I/O thread, waits for it, then closes the handle. A second call does nothing.
    void close();

    // The last hidapi error of this handle, or the empty text.
    QString getError();

    // Where the diagnostics go (standard output unless replaced, for tests).
    static void setMessageWriter(MessageWriter writer);
    static void message(const QString &text);

signals:
    // One 16-byte sample frame, in the order the device sent it.
    void frameReceived(const QByteArray &frame);

private:
    void deliverFrames(const QList<QByteArray> &frames);

    quint16 m_vendorId;
    quint16 m_productId;
    std::shared_ptr<HidApi> m_api;
    HidApi::Handle m_handle = nullptr;
    std::unique_ptr<HidIoThread> m_io;
};
