/*
 * Pads six digits with an opaque alpha, checks all eight and splits the parsed number into colour
 * bytes.
 */
#include "components/color_snippet.h"

QColor colorConvert(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    QString prefixed;
    if (digits.size() == 6)
        prefixed = QStringLiteral("FF") + digits;
    else if (digits.size() == 8)
        prefixed = digits;
    else
        return QColor(255, 255, 255, 255);

    bool ok = true;
    // The ASCII test comes first because isxdigit() is undefined for negative char values.
    for (const QChar ch : prefixed)
        ok = ok && ch.unicode() < 128 && isxdigit(ch.toLatin1());
    if (!ok)
        throw ColorFormatError("Invalid radix-16 number: 0x" + prefixed.toStdString());
    const uint value = prefixed.toUInt(nullptr, 16);
    // Alpha is the top byte but QColor's last argument.
    return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff, (value >> 24) & 0xff);
}
