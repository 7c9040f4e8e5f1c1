#pragma once

#include <array>
#include <cstdint>
#include <random>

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

private:
    uint32_t m_seed;
    std::array<double, 8> m_shakeTimes{}; // start of each shake within a 40 s cycle
    int m_accCode = 0;
    int m_gyrCode = 0;
    int m_rateCode = 0;
};

} // namespace tavsim
