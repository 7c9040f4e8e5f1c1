#pragma once

#include <QList>
#include <QString>

#include <optional>

// "45 01 C4" -> {0x45, 0x01, 0xC4}. Spaces are ignored; an odd number of digits or a pair that
// is not hexadecimal gives nothing.
std::optional<QList<quint8>> hexToUnits(const QString &text);

// Upper-case hexadecimal, at least two digits: 10 -> "0A", 300 -> "12C".
QString intToHex(quint32 value);

// Two lower-case digits per byte, no separators.
QString bytesToLowerHex(const QByteArray &bytes);
