#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace tavsim
{

// The motion of a simulated Tavolin device and how it encodes it. Deterministic for a seed:
// gravity on a slowly tilting axis, a gentle rotation, and now and then a short shake strong
// enough to light the trigger lamp.
class DeviceModel
{
public:
    struct Motion {
        std::array<double, 3> acc{}; // g
        std::array<double, 3> gyr{}; // degrees per second
    };

    explicit DeviceModel(uint32_t seed = 1);

    // Configuration codes as the device speaks them (see the app's code tables).
    void setConfigCodes(int accCode, int gyrCode, int rateCode);
    int accCode() const { return m_accCode; }
    int gyrCode() const { return m_gyrCode; }
    int rateCode() const { return m_rateCode; }
    int accRange() const;   // g
    int gyrRange() const;   // degrees per second
    int dataRateHz() const; // samples per second

    // The motion `seconds` after the stream started.
    Motion motionAt(double seconds) const;

    // The six signed 16-bit words (high byte first) of `motion` at the current ranges:
    // acceleration x, y, z then angular rate x, y, z.
    std::array<uint8_t, 12> encode(const Motion &motion) const;

    // One frame of the USB stream: the frame-start byte 0x10, the encoded motion `seconds` into
    // the stream, then `sequence` in the order that the host's exchange of bytes 12/13 and 14/15
    // turns into big-endian.
    std::array<uint8_t, 17> usbFrame(double seconds, uint32_t sequence) const;
    // The answer to the read-configuration command "I": "I", the acceleration and angular-rate
    // codes, fixed bytes, the data-rate code at byte 10, padding to 16 bytes with "\n" last.
    std::vector<uint8_t> usbConfigAnswer() const;

    // A configuration message written over Bluetooth (0x45, acceleration code, angular-rate
    // code, ..., rate code at byte 9) takes effect; anything else is ignored. True when taken.
    bool applyBleConfigMessage(const uint8_t *data, size_t size);
    // One notified sample over Bluetooth: the encoded motion `seconds` into the stream, then
    // `sequence` as 4 bytes, high byte first.
    std::vector<uint8_t> bleNotification(double seconds, uint32_t sequence) const;

private:
    uint32_t m_seed;
    std::array<double, 8> m_shakeTimes{}; // start of each shake within a 40 s cycle
    int m_accCode = 0;
    int m_gyrCode = 0;
    int m_rateCode = 0;
};

// How many samples a stream owes at a given rate since it (re)started, on the monotonic clock.
class SamplePacer
{
public:
    void restart();
    // The samples due now that were not taken yet; they count as taken.
    uint64_t take(int rateHz);
    // Samples taken since the restart; the next sample's index in the stream.
    uint64_t taken() const { return m_taken; }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    uint64_t m_taken = 0;
};

} // namespace tavsim
