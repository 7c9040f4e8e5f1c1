#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// Picks the device's reply to a request out of input reports that also carry its sample frames
// (a device that keeps streaming). Every 0x49 in the reports' contents starts a candidate of the
// reply's size, unless it lies inside a sample frame; the first candidate that `accepts` takes is
// the reply.
//
// Sample bytes are binary, so a 0x49 among them is common. A sample frame is known by its shape:
// the byte 0x10 and 16 bytes, with another frame right before it or the next frame (or a reply)
// right after it, a stray byte between them allowed. A
// candidate that starts inside such a frame, or that has one start within it (a stray 0x49 before
// a frame), is sample data. Where the bytes that would tell have not arrived yet, the candidate
// waits for them; finish() decides with what has arrived.
class ReplyFinder
{
public:
    using Check = std::function<bool(const QByteArray &candidate)>;

    static constexpr char kReplyStart = 0x49;

    ReplyFinder(int size, Check accepts);

    // Adds one input report of `length` bytes; true once a reply was found.
    bool addReport(const quint8 *report, int length);
    // No more reports come: candidates that waited for later bytes are decided without them.
    void finish();

    bool isFound() const { return m_found; }
    // The reply once found; before that the bytes from the last reply start when they are fewer
    // than the reply's size (a reply cut short), else nothing.
    QByteArray reply() const;

private:
    // Whether the candidate at `at` is the reply; nothing while later bytes are needed to tell.
    std::optional<bool> judge(qsizetype at, bool final) const;
    // Whether a sample frame starts at `at`; nothing while its successor has not arrived.
    std::optional<bool> isFrameAt(qsizetype at, bool final) const;
    bool scan(bool final);

    int m_size;
    Check m_accepts;
    QByteArray m_bytes;   // every report's contents so far
    qsizetype m_next = 0; // where the next candidate is looked for
    QByteArray m_reply;
    bool m_found = false;
};
