#pragma once

#include <QByteArray>

#include <functional>

// Picks the device's reply to a request out of input reports that also carry other data (a
// device that keeps streaming): every 0x49 in the reports' contents starts a candidate of the
// reply's size, and the first candidate `accepts` takes is the reply.
class ReplyFinder
{
public:
    using Check = std::function<bool(const QByteArray &candidate)>;

    static constexpr char kReplyStart = 0x49;

    ReplyFinder(int size, Check accepts);

    // Adds one input report of `length` bytes; true once a reply was found.
    bool addReport(const quint8 *report, int length);

    bool isFound() const { return m_found; }
    // The reply once found; before that the first candidate `accepts` refused, else the bytes
    // from the last reply start (fewer than the reply's size), else nothing.
    QByteArray reply() const;

private:
    int m_size;
    Check m_accepts;
    QByteArray m_pending; // from the first reply start not yet refused
    QByteArray m_refused;
    QByteArray m_reply;
    bool m_found = false;
};
