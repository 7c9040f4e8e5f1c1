#pragma once

#include "device_model.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavsim
{

// The sensor's side of its USB protocol, without the I/O: it takes the output reports the host
// writes (start commands "0", "2", "H", read-configuration "I", set-configuration "D" acc gyr
// rate) and makes the input reports it sends back: 0x10-framed samples at the configured rate
// from the start command "H" on, the n-th frame since then carrying the motion n / rate seconds
// in and n as its sequence number, and the configuration answer queued behind the samples due.
// An input report is a count byte and up to 31 bytes of the stream; a report goes out once it is
// full or its oldest byte has waited kFlushAfter. What the host does not take is kept up to
// kMaxBacklog bytes, the oldest dropped beyond.
class SensorStream
{
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;
    static constexpr size_t kReportLength = 32;
    using Report = std::array<uint8_t, kReportLength>;
    static constexpr size_t kMaxBacklog = 4096;
    static constexpr auto kFlushAfter = std::chrono::milliseconds(20);
    // Stream bytes in a report with noise: the rest of it is noise.
    static constexpr size_t kNoisyReportBytes = 20;

    // What happened, one line for the log: "output 300a", "streaming", "answer 49...",
    // "configuration 2 1 3 from 517" (the frame from which the codes apply), "dropped 17".
    using Log = std::function<void(const std::string &)>;

    // `codes`: acceleration, angular-rate and data-rate codes the sensor holds at power-on.
    SensorStream(uint32_t seed, std::array<int, 3> codes, Log log);

    // As just plugged in: the power-on configuration, not streaming, nothing pending.
    void powerOn();

    // How it answers "I": with its configuration (the default), not at all, or with these bytes.
    void answerWithConfiguration() { m_answer.reset(); }
    void answerNothing() { m_answer = Bytes(); }
    void answerWith(Bytes answer) { m_answer = std::move(answer); }
    // Noise on the wire: stray bytes (never 0x10) before every frame, and every report's last
    // bytes, after the stream bytes its count covers, a frame start and random bytes.
    void setNoise(bool noise) { m_noise = noise; }

    void takeOutputReport(const uint8_t *data, size_t size, Clock::time_point now);
    // The report due at `now`, if any; it leaves the stream when sent(): the host may not take it.
    std::optional<Report> reportDue(Clock::time_point now);
    void sent();
    // When to look again for a report due.
    Clock::time_point nextDue() const;

private:
    void produce(Clock::time_point now);
    void push(const uint8_t *data, size_t size);
    void noise(size_t count);

    DeviceModel m_model;
    std::array<int, 3> m_powerOnCodes;
    Log m_log;
    std::mt19937 m_random;
    std::optional<Bytes> m_answer; // what "I" gets instead of the configuration; empty: nothing
    bool m_noise = false;

    bool m_streaming = false;
    uint32_t m_sequence = 0;          // frames made since "H"
    Clock::time_point m_paceStart;    // frames are due at the rate from here on
    uint32_t m_paceBase = 0;          // the sequence number at m_paceStart
    std::deque<uint8_t> m_pending;    // the stream not yet sent
    Clock::time_point m_pendingSince; // when the oldest pending byte was made
    size_t m_reportBytes = 0;         // stream bytes in the report due, until sent()
};

} // namespace tavsim
