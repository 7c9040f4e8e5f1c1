#include "utils/hidapi/hid.h"

#include "utils/hidapi/frame_cutter.h"
#include "utils/hidapi/hid_io_thread.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include <cstdio>

namespace
{

HID::MessageWriter &messageWriter()
{
    static HID::MessageWriter writer = [](const QString &text) {
        const QByteArray line = text.toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    return writer;
}

std::mutex g_messageMutex;

// From the I/O thread: runs `deliver` on the thread of `hid`, unless it is gone by then.
void handOver(const QPointer<HID> &hid, std::function<void(HID &)> deliver)
{
    QMetaObject::invokeMethod(
        hid,
        [hid, deliver = std::move(deliver)] {
            if (hid)
                deliver(*hid);
        },
        Qt::QueuedConnection);
}

} // namespace

HID::HID(quint16 vendorId, quint16 productId, std::shared_ptr<HidApi> api, QObject *parent)
    : QObject(parent), m_vendorId(vendorId), m_productId(productId), m_api(std::move(api))
{
}

HID::~HID()
{
    close();
}

void HID::setMessageWriter(MessageWriter writer)
{
    std::lock_guard lock(g_messageMutex);
    messageWriter() = std::move(writer);
}

void HID::message(const QString &text)
{
    std::lock_guard lock(g_messageMutex);
    messageWriter()(text);
}

int HID::open(const QByteArray &path)
{
    if (m_handle)
        return 0;
    if (!m_api)
        m_api = HidApi::shared();
    m_handle = path.isEmpty() ? m_api->open(m_vendorId, m_productId) : m_api->openPath(path);
    if (!m_handle) {
        message(QStringLiteral("Failed to open HID device (VID 0x%1, PID 0x%2)")
                    .arg(m_vendorId, 0, 16)
                    .arg(m_productId, 0, 16));
        return -1;
    }
    const QPointer<HID> self(this);
    m_io = std::make_unique<HidIoThread>(
        m_api, m_handle,
        [self](QList<QByteArray> frames) {
            handOver(self, [frames = std::move(frames)](HID &hid) { hid.deliverFrames(frames); });
        },
        [self](const QString &error) {
            handOver(self, [error](HID &hid) {
                if (hid.m_handle)
                    emit hid.readFailed(error);
            });
        },
        &HID::message);
    return 0;
}

QCoro::Task<int> HID::write(QByteArray report)
{
    if (!m_io)
        co_return -1;
    // Awaited through a local: GCC 12 may destroy temporaries in a co_await expression twice.
    auto done = m_io->write(std::move(report));
    co_return co_await done;
}

QCoro::Task<int> HID::sendFeatureReport(QByteArray report)
{
    if (!m_io)
        co_return -1;
    auto done = m_io->sendFeatureReport(std::move(report));
    co_return co_await done;
}

QCoro::Task<int> HID::discardPending()
{
    if (!m_io)
        co_return -1;
    auto done = m_io->discardPending();
    co_return co_await done;
}

QCoro::Task<QByteArray> HID::readUntil(int size, ReplyCheck accepts, int limitMs)
{
    if (!m_io)
        co_return QByteArray();
    auto done = m_io->readUntil(size, std::move(accepts), limitMs);
    co_return co_await done;
}

void HID::tavRead()
{
    if (m_io)
        m_io->setStreaming(true);
}

void HID::cancelTavRead()
{
    if (m_io)
        m_io->setStreaming(false);
}

void HID::close()
{
    if (!m_handle)
        return;
    // No read is in flight once the thread has been joined.
    m_io->stop();
    m_api->close(m_handle);
    m_handle = nullptr;
    m_io.reset();
}

QString HID::getError()
{
    if (!m_api)
        return QString();
    return m_api->error(m_handle);
}

void HID::deliverFrames(const QList<QByteArray> &frames)
{
    for (const QByteArray &frame : frames) {
        if (!m_handle)
            return;
        emit frameReceived(frame);
    }
}
