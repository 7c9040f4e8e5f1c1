#include "stores/models/sample_decoding.h"

#include "base/log_categories.h"

namespace
{

std::optional<int> parseSignedWord(QStringView word)
{
    if (word.size() != 4)
        return std::nullopt;
    int value = 0;
    for (const QChar ch : word) {
        const char16_t c = ch.unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

int toSigned(int unsignedWord)
{
    return unsignedWord >= 0x8000 ? unsignedWord - 0x10000 : unsignedWord;
}

double scale(int signedWord, int range)
{
    return double(signedWord) * double(range) / 32768.0;
}

} // namespace

std::optional<double> convertAcc(QStringView axis, QStringView word, int range)
{
    const auto raw = parseSignedWord(word);
    if (!raw)
        return std::nullopt;
    const int value = toSigned(*raw);
    qCDebug(lcTavolin).noquote()
        << QStringLiteral("Axis %1, int.parse(accStr, radix: 16) = %2, accValue = %3.0")
               .arg(axis)
               .arg(*raw)
               .arg(value);
    return scale(value, range);
}

std::optional<double> convertGyr(QStringView word, int range)
{
    const auto raw = parseSignedWord(word);
    if (!raw)
        return std::nullopt;
    return scale(toSigned(*raw), range);
}

bool calTrigger(const std::array<double, 3> &acc)
{
    return acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2] > 2.5;
}

std::optional<DecodedSample> decodeSample(QStringView value, int accRange, int gyrRange)
{
    if (value.size() < kSampleHexLength)
        return std::nullopt;
    static constexpr std::array<char16_t, 3> axes{u'x', u'y', u'z'};
    DecodedSample sample;
    for (int i = 0; i < 3; ++i) {
        const auto acc = convertAcc(QStringView(&axes[i], 1), value.mid(i * 4, 4), accRange);
        const auto gyr = convertGyr(value.mid(12 + i * 4, 4), gyrRange);
        if (!acc || !gyr)
            return std::nullopt;
        sample.acc[i] = *acc;
        sample.gyr[i] = *gyr;
    }
    sample.trigger = calTrigger(sample.acc);
    return sample;
}
