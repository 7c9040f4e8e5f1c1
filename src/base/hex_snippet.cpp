#include "base/hex_snippet.h"

#include <QByteArray>

std::optional<QList<quint8>> hexToUnits(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    if (digits.size() % 2 != 0)
        return std::nullopt;
    QList<quint8> units;
    units.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        bool ok = false;
        const uint byte = QStringView(digits).mid(i, 2).toUInt(&ok, 16);
        // toUInt accepts a leading sign or blank; only two hexadecimal digits make a byte.
        if (!ok || !isxdigit(digits[i].toLatin1()) || !isxdigit(digits[i + 1].toLatin1()))
            return std::nullopt;
        units.append(quint8(byte));
    }
    return units;
}

QString intToHex(quint32 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString bytesToLowerHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
