/*
 * Plays the sensor's side of the protocol: commands from the host come in, and frames and answers
 * go out through one byte queue, m_pending, cut into reports without regard to frame boundaries.
 * Frames are not made by a timer; produce catches up with the clock whenever a command arrives or
 * a report is asked for. The caller loops over reportDue, writes the report, calls sent once it
 * went out, and otherwise sleeps until nextDue.
 */
#include "sensor_stream.h"

#include <algorithm>
#include <cstdio>

namespace tavsim
{

namespace
{

std::string hexOf(const uint8_t *data, size_t size)
{
    std::string text;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        text += digits;
    }
    return text;
}

} // namespace

SensorStream::SensorStream(uint32_t seed, std::array<int, 3> codes, Log log)
    : m_model(seed), m_powerOnCodes(codes), m_log(std::move(log)), m_random(seed)
{
    powerOn();
}

// Returns to the power-on codes with an empty queue and no streaming. The chosen answer, the noise
// setting and the random generator's state carry over.
void SensorStream::powerOn()
{
    m_model.setConfigCodes(m_powerOnCodes[0], m_powerOnCodes[1], m_powerOnCodes[2]);
    m_streaming = false;
    m_sequence = 0;
    m_pending.clear();
    m_reportBytes = 0;
}

void SensorStream::takeOutputReport(const uint8_t *data, size_t size, Clock::time_point now)
{
    // The host's output report: the payload's length, then the payload.
    if (size < 2 || data[0] == 0 || size_t(data[0]) >= size) {
        m_log("output? " + hexOf(data, size));
        return;
    }
    const uint8_t *payload = data + 1;
    const size_t length = data[0];
    m_log("output " + hexOf(payload, length));
    // Frames due before the command are made first, under the old configuration, so an answer
    // queues behind them and new codes apply only from m_sequence on.
    produce(now);
    switch (payload[0]) {
    case 'H':
        // A repeated start is ignored, so it cannot restart the numbering in mid-stream.
        if (!m_streaming) {
            m_streaming = true;
            m_sequence = 0;
            m_paceStart = now;
            m_paceBase = 0;
            m_log("streaming");
        }
        break;
    case 'I':
        if (m_answer && m_answer->empty()) {
            m_log("no answer");
        } else {
            const Bytes answer = m_answer ? *m_answer : m_model.usbConfigAnswer();
            push(answer.data(), answer.size());
            m_log("answer " + hexOf(answer.data(), answer.size()));
        }
        break;
    case 'D':
        if (length >= 4) {
            m_model.setConfigCodes(payload[1], payload[2], payload[3]);
            // Restarts the pacing at the new rate. Otherwise, after 10 s at 100 Hz, a switch to
            // 200 Hz would make 2000 frames due against 1000 sent, and the difference would burst
            // out at once.
            m_paceStart = now;
            m_paceBase = m_sequence;
            m_log("configuration " + std::to_string(payload[1]) + " " + std::to_string(payload[2]) +
                  " " + std::to_string(payload[3]) + " from " + std::to_string(m_sequence));
        }
        break;
    default:
        break;
    }
}

void SensorStream::produce(Clock::time_point now)
{
    if (!m_streaming)
        return;
    const double rate = m_model.dataRateHz();
    const double elapsed = std::chrono::duration<double>(now - m_paceStart).count();
    // With a base of 500, 0.25 s at 100 Hz gives 525, so frames 500 to 524 are made by then.
    const auto due = m_paceBase + uint32_t(elapsed * rate);
    while (m_sequence < due) {
        if (m_noise)
            noise(1 + m_random() % 3);
        const auto frame = m_model.usbFrame(m_sequence / rate, m_sequence);
        push(frame.data(), frame.size());
        ++m_sequence;
    }
}

void SensorStream::noise(size_t count)
{
    // Bytes near the frame start and the answer's "I" (0x49), never 0x10 itself.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte =
            uint8_t(m_random() % 2 ? 0x11 + m_random() % 15 : 0x40 + m_random() % 16);
        push(&byte, 1);
    }
}

void SensorStream::push(const uint8_t *data, size_t size)
{
    // The flush delay counts from when the queue stopped being empty, so later bytes do not
    // postpone it.
    if (m_pending.empty())
        m_pendingSince = Clock::now();
    m_pending.insert(m_pending.end(), data, data + size);
    // The oldest bytes go first. A report built earlier no longer matches the front of the queue,
    // so its size is cleared to keep sent from erasing bytes that never went out.
    if (m_pending.size() > kMaxBacklog) {
        const size_t dropped = m_pending.size() - kMaxBacklog;
        m_pending.erase(m_pending.begin(), m_pending.begin() + long(dropped));
        m_reportBytes = 0;
        m_log("dropped " + std::to_string(dropped));
    }
}

// Copies bytes without removing them, so a report that could not be written is rebuilt from the
// same front next time. A partly filled report waits until kFlushAfter has passed.
std::optional<SensorStream::Report> SensorStream::reportDue(Clock::time_point now)
{
    produce(now);
    const size_t room = m_noise ? kNoisyReportBytes : kReportLength - 1;
    if (m_pending.empty() || (m_pending.size() < room && now - m_pendingSince < kFlushAfter))
        return std::nullopt;
    Report report{};
    m_reportBytes = std::min(room, m_pending.size());
    report[0] = uint8_t(m_reportBytes);
    std::copy_n(m_pending.begin(), m_reportBytes, report.begin() + 1);
    if (m_noise) {
        // A frame start and random bytes where the count says the report ends.
        for (size_t i = 1 + m_reportBytes; i < kReportLength; ++i)
            report[i] = i == 1 + m_reportBytes ? 0x10 : uint8_t(m_random());
    }
    return report;
}

// Call only after the report from the last reportDue was written. What remains in the queue starts
// a new flush delay.
void SensorStream::sent()
{
    m_pending.erase(m_pending.begin(), m_pending.begin() + long(m_reportBytes));
    m_reportBytes = 0;
    m_pendingSince = Clock::now();
}

SensorStream::Clock::time_point SensorStream::nextDue() const
{
    // Stays at the maximum when nothing is queued or streaming, so the caller has to cap its wait.
    auto next = Clock::time_point::max();
    if (!m_pending.empty())
        next = m_pendingSince + kFlushAfter;
    if (m_streaming) {
        const double period = 1.0 / m_model.dataRateHz();
        // The next frame falls due one period after the last: 25 frames since the base at 100 Hz
        // put it at 0.26 s, in step with produce.
        const auto frames = double(m_sequence - m_paceBase + 1);
        next = std::min(next, m_paceStart + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(frames * period)));
    }
    return next;
}

} // namespace tavsim
