#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

// One decoded sample as a device's card shows it: its values, its trigger lamp and when it came.
struct LiveSample {
    std::array<double, 3> acc{};
    std::array<double, 3> gyr{};
    bool trigger = false;
    std::chrono::steady_clock::time_point at;
};

// The samples of one device on their way to whoever shows them, without a lock: one writer (the
// device's link) and one reader take turns on a ring through two counters. The writer never
// waits: when the reader has fallen a whole ring behind, the newest samples are left out (and
// counted) until it catches up.
class LiveFeed
{
public:
    static constexpr std::size_t kCapacity = 4096; // about 4 s of a 1000 Hz sensor

    // The writer's end.
    void push(const LiveSample &sample)
    {
        const quint64 head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) == kCapacity) {
            m_leftOut.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_ring[head % kCapacity] = sample;
        m_head.store(head + 1, std::memory_order_release);
    }

    // The reader's end: hands every sample written since the last call to `take`, oldest first,
    // and returns how many.
    template <typename Take> std::size_t drain(Take &&take)
    {
        const quint64 tail = m_tail.load(std::memory_order_relaxed);
        const quint64 head = m_head.load(std::memory_order_acquire);
        for (quint64 i = tail; i != head; ++i)
            take(m_ring[i % kCapacity]);
        m_tail.store(head, std::memory_order_release);
        return std::size_t(head - tail);
    }

    // Samples left out because the reader was a whole ring behind.
    quint64 leftOut() const { return m_leftOut.load(std::memory_order_relaxed); }

private:
    std::vector<LiveSample> m_ring = std::vector<LiveSample>(kCapacity);
    // Apart, so that the writer's and the reader's counters do not share a cache line.
    alignas(64) std::atomic<quint64> m_head{0};
    alignas(64) std::atomic<quint64> m_tail{0};
    std::atomic<quint64> m_leftOut{0};
};
