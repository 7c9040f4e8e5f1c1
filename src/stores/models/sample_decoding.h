#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// A sample is six signed 16-bit words as four hexadecimal digits each (high byte first):
// acceleration x, y, z then angular rate x, y, z. Characters after the 24th are not used.
inline constexpr int kSampleHexLength = 24;

// `word` scaled to `range`: signed value * range / 32768. Nothing when `word` is not four
// hexadecimal digits.
std::optional<double> convertAcc(QStringView axis, QStringView word, int range);
std::optional<double> convertGyr(QStringView word, int range);

// True when the squared magnitude of `acc` (in g) is strictly above 2.5.
bool calTrigger(const std::array<double, 3> &acc);

struct DecodedSample {
    std::array<double, 3> acc{};
    std::array<double, 3> gyr{};
    bool trigger = false;
};

// Decodes the six words of a sample's hexadecimal text. Nothing when the text is shorter than
// 24 characters or any word is not hexadecimal.
std::optional<DecodedSample> decodeSample(QStringView value, int accRange, int gyrRange);
