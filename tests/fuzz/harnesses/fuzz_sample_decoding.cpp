// Decoding of a sample's value text: for the ranges the device can be set to, a text whose first
// 24 characters are hexadecimal decodes to six values within their range that give back the
// words they came from, and the trigger follows the acceleration; any other text decodes to
// nothing. Input: a byte choosing the acceleration range, one choosing the angular-rate range,
// then the text in UTF-8.

#include "byte_reader.h"
#include "stores/models/code_tables.h"
#include "stores/models/sample_decoding.h"

#include <QLoggingCategory>

#include <cmath>

namespace
{

bool isHexDigit(QChar c)
{
    return c.unicode() < 128 && std::isxdigit(c.unicode());
}

int wordAt(const QString &text, int index)
{
    return text.mid(index * 4, 4).toInt(nullptr, 16);
}

// The value `decoded` stands for, back as the unsigned 16-bit word.
int wordOf(double decoded, int range)
{
    const auto signedWord = std::llround(decoded * 32768.0 / range);
    return int(signedWord < 0 ? signedWord + 65536 : signedWord);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader input(data, size);
    const QList<int> accRanges = accScaleCodes.keys();
    const QList<int> gyrRanges = gyrScaleCodes.keys();
    const int accRange = accRanges[input.byte() % accRanges.size()];
    const int gyrRange = gyrRanges[input.byte() % gyrRanges.size()];
    const QString value = QString::fromUtf8(input.rest());

    const std::optional<DecodedSample> sample = decodeSample(value, accRange, gyrRange);
    const bool decodable = value.size() >= kSampleHexLength &&
                           std::all_of(value.begin(), value.begin() + kSampleHexLength, isHexDigit);
    FUZZ_CHECK(sample.has_value() == decodable);
    if (!sample)
        return 0;
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(sample->acc[i] >= -accRange && sample->acc[i] < accRange);
        FUZZ_CHECK(sample->gyr[i] >= -gyrRange && sample->gyr[i] < gyrRange);
        FUZZ_CHECK(wordOf(sample->acc[i], accRange) == wordAt(value, i));
        FUZZ_CHECK(wordOf(sample->gyr[i], gyrRange) == wordAt(value, 3 + i));
    }
    FUZZ_CHECK(sample->trigger == calTrigger(sample->acc));
    return 0;
}
