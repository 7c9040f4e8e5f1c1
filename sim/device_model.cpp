/*
 * Turns a seed and a time into sensor motion, and that motion into the bytes of the USB and
 * Bluetooth formats. motionAt depends on seed and time alone; encode scales its result by the
 * ranges that the stored codes select, and usbFrame and bleNotification add their own framing. New
 * codes thus change the scale of the next sample, not the motion. SamplePacer stands apart and
 * counts due samples from the clock.
 */
#include "device_model.h"

#include <algorithm>
#include <cmath>

namespace tavsim
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kCycleSeconds = 40.0;
constexpr double kShakeSeconds = 0.45;

int16_t toWord(double value, int range)
{
    // 1 g at range 2 gives 16384; 2 g gives 32768, which the clamp lowers to 32767. Clamping must
    // come before the cast, as converting an out-of-range double to int16_t is undefined.
    const double scaled = std::round(value * 32768.0 / range);
    return int16_t(std::clamp(scaled, -32768.0, 32767.0));
}

} // namespace

DeviceModel::DeviceModel(uint32_t seed) : m_seed(seed)
{
    std::mt19937 random(seed);
    // Shakes get one 5 s slot each (40 s / 8) and start at a random point in it: shake 2 starts
    // between 10 and 15 s.
    std::uniform_real_distribution<double> within(0.0, kCycleSeconds / m_shakeTimes.size());
    for (size_t i = 0; i < m_shakeTimes.size(); ++i)
        m_shakeTimes[i] = double(i) * kCycleSeconds / m_shakeTimes.size() + within(random);
}

void DeviceModel::setConfigCodes(int accCode, int gyrCode, int rateCode)
{
    // Codes are stored unchecked. The range getters clamp them to 0..3 and dataRateHz falls back
    // to 10, so it is never 0 and callers may divide by it.
    m_accCode = accCode;
    m_gyrCode = gyrCode;
    m_rateCode = rateCode;
}

int DeviceModel::accRange() const
{
    static constexpr int ranges[] = {2, 4, 8, 16};
    return ranges[std::clamp(m_accCode, 0, 3)];
}

int DeviceModel::gyrRange() const
{
    static constexpr int ranges[] = {250, 500, 1000, 2000};
    return ranges[std::clamp(m_gyrCode, 0, 3)];
}

int DeviceModel::dataRateHz() const
{
    switch (m_rateCode) {
    case 0x10:
        return 1;
    case 0x11:
        return 5;
    case 0x01:
        return 20;
    case 0x13:
        return 40;
    case 0x02:
        return 50;
    case 0x03:
        return 100;
    case 0x04:
        return 200;
    case 0x05:
        return 500;
    case 0x06:
        return 1000;
    default:
        return 10;
    }
}

DeviceModel::Motion DeviceModel::motionAt(double seconds) const
{
    const double phase = double(m_seed % 97) / 97.0 * 2 * kPi;
    // Gravity leaning up to about 35 degrees, swinging slowly round the vertical.
    const double tilt = 0.6 * std::sin(2 * kPi * seconds / 11.0 + phase);
    const double heading = 2 * kPi * seconds / 17.0 + phase;
    Motion motion;
    motion.acc = {std::sin(tilt) * std::cos(heading), std::sin(tilt) * std::sin(heading),
                  std::cos(tilt)};
    // The derivative of tilt, so the angular rate agrees with the swing of gravity; it peaks near
    // 0.34 rad/s, about 20 degrees per second.
    const double tiltRate = 0.6 * 2 * kPi / 11.0 * std::cos(2 * kPi * seconds / 11.0 + phase);
    motion.gyr = {tiltRate * 180 / kPi * std::cos(heading),
                  tiltRate * 180 / kPi * std::sin(heading), 360.0 / 17.0};

    const double inCycle = std::fmod(seconds, kCycleSeconds);
    for (const double start : m_shakeTimes) {
        const double into = inCycle - start;
        if (into < 0 || into > kShakeSeconds)
            continue;
        // Half a sine wave, zero at both ends of the shake, so the x and y acceleration and the z
        // rate join the slow motion without a jump.
        const double envelope = std::sin(kPi * into / kShakeSeconds);
        const double wobble = std::sin(2 * kPi * 9.0 * into);
        motion.acc[0] += 2.2 * envelope * wobble;
        motion.acc[1] += 1.1 * envelope * std::cos(2 * kPi * 7.0 * into);
        motion.gyr[2] += 180.0 * envelope * wobble;
    }
    return motion;
}

std::array<uint8_t, 12> DeviceModel::encode(const Motion &motion) const
{
    std::array<uint8_t, 12> words{};
    for (int i = 0; i < 6; ++i) {
        const int16_t word =
            i < 3 ? toWord(motion.acc[i], accRange()) : toWord(motion.gyr[i - 3], gyrRange());
        words[i * 2] = uint8_t(uint16_t(word) >> 8);
        words[i * 2 + 1] = uint8_t(uint16_t(word) & 0xff);
    }
    return words;
}

std::array<uint8_t, 17> DeviceModel::usbFrame(double seconds, uint32_t sequence) const
{
    std::array<uint8_t, 17> frame{0x10};
    const auto words = encode(motionAt(seconds));
    std::copy(words.begin(), words.end(), frame.begin() + 1);
    // Sequence 0x01020304 goes out as 02 01 04 03.
    frame[13] = uint8_t(sequence >> 16);
    frame[14] = uint8_t(sequence >> 24);
    frame[15] = uint8_t(sequence);
    frame[16] = uint8_t(sequence >> 8);
    return frame;
}

std::vector<uint8_t> DeviceModel::usbConfigAnswer() const
{
    std::vector<uint8_t> answer(16, 0);
    answer[0] = 'I';
    answer[1] = uint8_t(m_accCode);
    answer[2] = uint8_t(m_gyrCode);
    answer[10] = uint8_t(m_rateCode);
    answer[15] = '\n';
    return answer;
}

bool DeviceModel::applyBleConfigMessage(const uint8_t *data, size_t size)
{
    if (size < 10 || data[0] != 0x45)
        return false;
    setConfigCodes(data[1], data[2], data[9]);
    return true;
}

std::vector<uint8_t> DeviceModel::bleNotification(double seconds, uint32_t sequence) const
{
    const auto words = encode(motionAt(seconds));
    std::vector<uint8_t> value(words.begin(), words.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        value.push_back(uint8_t(sequence >> shift));
    return value;
}

void SamplePacer::restart()
{
    m_start = std::chrono::steady_clock::now();
    m_taken = 0;
}

uint64_t SamplePacer::take(int rateHz)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    const auto due = uint64_t(elapsed.count() * rateHz);
    // After a drop in rate without a restart, due can be below m_taken; the test then yields 0
    // where the unsigned subtraction would wrap to a huge count.
    const uint64_t owed = due > m_taken ? due - m_taken : 0;
    m_taken += owed;
    return owed;
}

} // namespace tavsim
