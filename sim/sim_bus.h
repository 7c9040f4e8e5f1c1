#pragma once

// Where the simulated Tavolin sensors sit on the simulated USB bus, shared by the libusb and the
// hidapi stand-ins so that a sensor the scan lists is the one hid_open_path opens.

#include <cstdint>
#include <string>

namespace tavsim
{

constexpr int kMaxSensors = 4;
constexpr int kDefaultSensors = 2;
constexpr uint8_t kSensorBus = 1;

// The i-th sensor (from 0).
constexpr uint8_t sensorAddress(int index)
{
    return uint8_t(3 + index);
}
inline std::string sensorSerial(int index)
{
    return "TV-00012" + std::to_string(3 + index);
}
constexpr int clampSensorCount(int count)
{
    return count < 0 ? 0 : (count > kMaxSensors ? kMaxSensors : count);
}

} // namespace tavsim
