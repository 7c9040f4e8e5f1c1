#include "devices/device_protocol.h"

#include "base/hex_snippet.h"
#include "stores/models/code_tables.h"

#include <QStringList>

QString byteList(const QByteArray &bytes)
{
    QStringList out;
    for (const char byte : bytes)
        out << QString::number(quint8(byte));
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QByteArray usbReport(const QByteArray &payload)
{
    QByteArray report(kUsbReportSize, 0);
    report[1] = char(payload.size());
    for (qsizetype i = 0; i < payload.size() && i + 2 < kUsbReportSize; ++i)
        report[i + 2] = payload[i];
    return report;
}

QByteArray usbSetConfigReport(int accScale, int gyrScale, int dataRate)
{
    QByteArray payload("D");
    payload.append(char(accScaleCodes.codeFor(accScale)))
        .append(char(gyrScaleCodes.codeFor(gyrScale)))
        .append(char(dataRateCodes.codeFor(dataRate)))
        .append('\n');
    return usbReport(payload);
}

QByteArray bleConfigMessage(int accScale, int gyrScale, int dataRate)
{
    QString hex = QStringLiteral("45{ACC}{GYR}011201010000{DATA_RATE}00000009C4");
    hex.replace(QStringLiteral("{ACC}"), intToHex(quint32(accScaleCodes.codeFor(accScale))))
        .replace(QStringLiteral("{GYR}"), intToHex(quint32(gyrScaleCodes.codeFor(gyrScale))))
        .replace(QStringLiteral("{DATA_RATE}"), intToHex(quint32(dataRateCodes.codeFor(dataRate))));
    QByteArray message;
    for (const quint8 unit : hexToUnits(hex).value_or(QList<quint8>{}))
        message.append(char(unit));
    return message;
}
