// The hexadecimal helpers: hexToUnits reads a text exactly when, blanks removed, it is pairs of
// hexadecimal digits, and writing its bytes back with intToHex gives that text in upper case;
// intToHex and bytesToLowerHex read back to what they were given. Input: four bytes for a
// number, then the text in UTF-8 (also taken as bytes).

#include "base/hex_snippet.h"
#include "byte_reader.h"

#include <cctype>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader input(data, size);
    const auto number = quint32(input.int32());
    const QByteArray rest = input.rest();
    const QString text = QString::fromUtf8(rest);

    const QString hex = intToHex(number);
    FUZZ_CHECK(hex.size() >= 2 && hex == hex.toUpper());
    bool ok = false;
    FUZZ_CHECK(hex.toUInt(&ok, 16) == number && ok);

    const QString lower = bytesToLowerHex(rest);
    FUZZ_CHECK(lower.size() == 2 * rest.size() && lower == lower.toLower());
    FUZZ_CHECK(QByteArray::fromHex(lower.toLatin1()) == rest);

    QString digits = text;
    digits.remove(QLatin1Char(' '));
    const bool pairsOfDigits =
        digits.size() % 2 == 0 && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c.unicode() < 128 && std::isxdigit(c.unicode());
        });
    const std::optional<QList<quint8>> units = hexToUnits(text);
    FUZZ_CHECK(units.has_value() == pairsOfDigits);
    if (units) {
        QString written;
        for (const quint8 unit : *units)
            written += intToHex(unit);
        FUZZ_CHECK(written == digits.toUpper());
    }
    return 0;
}
