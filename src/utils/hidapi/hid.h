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
    using ReplyCheck = std::function<bool(const QByteArray &candidate)>;

    static constexpr int kReadUntilLimitMs = 2000;

    // Nothing is opened or loaded yet. Without `api`, the process-wide hidapi is loaded at the
    // first operation that needs it.
    HID(quint16 vendorId, quint16 productId, std::shared_ptr<HidApi> api = {},
        QObject *parent = nullptr);
    ~HID() override;

    // Opens the device node at `path` (as HidApi::enumerate lists it), or without a path the
    // first device of the vendor and product. 0 on success, -1 when no device could be opened.
    // Throws LibraryLoadError when hidapi is missing.
    int open(const QByteArray &path = {});
    bool isOpen() const { return m_handle != nullptr; }

    // One output report; the hidapi result, or -1 without any call when not open.
    QCoro::Task<int> write(QByteArray report);
    // One feature report; the hidapi result, or -1 without any call when not open.
    QCoro::Task<int> sendFeatureReport(QByteArray report);
    // Reads, without waiting, whatever input is pending and drops it, so that a reply to a
    // request sent next is not mistaken among older input. The bytes dropped, or -1 on a read
    // error or when not open.
    QCoro::Task<int> discardPending();
    // The reply to a request, picked out of whatever else the device sends meanwhile: the first
    // `size` bytes of the reports' contents that start with 0x49 and that `accepts` takes
    // (`accepts` runs on the I/O thread), passing over the 0x49 bytes of sample frames (see
    // ReplyFinder). After `limitMs`, a read error or a close: the bytes from the last 0x49 on
    // when fewer than `size`, else nothing.
    QCoro::Task<QByteArray> readUntil(int size, ReplyCheck accepts,
                                      int limitMs = kReadUntilLimitMs);

    // Starts cutting input reports into sample frames, delivered by frameReceived() until
    // cancelTavRead() or close(). A failed read is reported once by readFailed().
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
    // The first sample read that failed since tavRead(), with hidapi's error text (as when the
    // device is unplugged), after the frames read before it. The I/O thread goes on trying
    // once a second until close().
    void readFailed(const QString &error);

private:
    void deliverFrames(const QList<QByteArray> &frames);

    quint16 m_vendorId;
    quint16 m_productId;
    std::shared_ptr<HidApi> m_api;
    HidApi::Handle m_handle = nullptr;
    std::unique_ptr<HidIoThread> m_io;
};
