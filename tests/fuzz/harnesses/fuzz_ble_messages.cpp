// Messages from the BLE plugin: connector messages (connection state, services, values, MTU) and
// scan results, as maps of the channel's value types built from the input. Whatever arrives,
// only MalformedMessage may be raised (the connector drops such a message with a warning), a
// value reaches its handler byte for byte, and a scan result that is read writes its text and
// JSON forms.

#include "byte_reader.h"
#include "quick_blue_plus/method_channel_quick_blue_plus.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace
{

const QStringList kWords{"ConnectionState",
                         "ServiceState",
                         "characteristicValue",
                         "mtuConfig",
                         "deviceId",
                         "service",
                         "characteristics",
                         "characteristic",
                         "value",
                         "name",
                         "rssi",
                         "manufacturerDataHead",
                         "manufacturerData",
                         "connected",
                         "disconnected",
                         "discovered"};

QVariant readValue(ByteReader &input, int depth);

QString readText(ByteReader &input)
{
    return input.byte() % 2 ? kWords[input.byte() % kWords.size()]
                            : QString::fromUtf8(input.take(input.byte() % 48));
}

QVariantMap readMap(ByteReader &input, int depth)
{
    QVariantMap map;
    for (int n = input.byte() % 8; n > 0 && !input.atEnd(); --n) {
        const QString key = readText(input);
        map.insert(key, readValue(input, depth + 1));
    }
    return map;
}

// One value of the channel: null, bool, integer, real, text, bytes, list or map.
QVariant readValue(ByteReader &input, int depth)
{
    switch (input.byte() % (depth < 4 ? 10 : 8)) {
    case 0:
        return QVariant::fromValue(nullptr);
    case 1:
        return bool(input.byte() & 1);
    case 2:
        return int(input.int32());
    case 3:
        return qint64(input.int32()) * 65536;
    case 4:
        return double(input.int32()) / 8;
    case 5:
    case 6:
        return readText(input);
    case 7:
        return input.take(input.byte() % 48);
    case 8: {
        QVariantList list;
        for (int n = input.byte() % 8; n > 0 && !input.atEnd(); --n)
            list << readValue(input, depth + 1);
        return list;
    }
    default:
        return readMap(input, depth);
    }
}

MethodChannelQuickBluePlus *g_platform = nullptr;

void onlyDroppedMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type < QtWarningMsg)
        return;
    const QString prefix = QStringLiteral("Dropped a BLE connector message: ");
    const bool malformed =
        message.startsWith(prefix + QStringLiteral("connector message: ")) ||
        message.startsWith(prefix + QStringLiteral("Invalid argument: unknown connection state"));
    if (!malformed) {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler(&onlyDroppedMessages);
    static BleChannels channels;
    g_platform = new MethodChannelQuickBluePlus(channels, Clock::system());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader input(data, size);
    const QVariantMap message = readMap(input, 0);

    const QVariantMap inner = message.value(QStringLiteral("characteristicValue")).toMap();
    const QVariant raw = inner.value(QStringLiteral("value"));
    g_platform->onValueChanged = [&raw](const QString &, const QString &, const QByteArray &value) {
        if (raw.typeId() == QMetaType::QByteArray) {
            FUZZ_CHECK(value == raw.toByteArray());
            return;
        }
        const QVariantList list = raw.toList();
        FUZZ_CHECK(value.size() == list.size());
        for (qsizetype i = 0; i < list.size(); ++i)
            FUZZ_CHECK(quint8(value[i]) == list[i].toInt());
    };
    g_platform->onServiceDiscovered = [](const QString &, const QString &,
                                         const QStringList &characteristics) {
        FUZZ_CHECK(characteristics.size() < 8);
    };
    g_platform->handleConnectorMessage(message);

    try {
        const BlueScanResult result = BlueScanResult::fromMap(message);
        FUZZ_CHECK(result.name == message.value(QStringLiteral("name")).toString());
        FUZZ_CHECK(!result.toString().isEmpty());
        FUZZ_CHECK(!result.toJson().dump().empty());
    } catch (const MalformedMessage &) {
    }
    return 0;
}
