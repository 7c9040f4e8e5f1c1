#pragma once

#include <QByteArray>

// Gathers the device's answer to a request from its input reports. The answer begins with the
// byte 0x49 ("I"): a report holding it contributes from its first 0x49 on, reports before that
// are ignored, and every report after it is taken whole. 15 bytes make an answer complete.
class ReplyGatherer
{
public:
    static constexpr char kReplyStart = 0x49;
    static constexpr int kReplyMinimum = 15;

    void addReport(const quint8 *report, int length);

    bool isComplete() const { return m_reply.size() >= kReplyMinimum; }
    const QByteArray &reply() const { return m_reply; }

private:
    QByteArray m_reply;
};
