#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Records every log record made while it lives, as "LEVEL|logger|message" (LEVEL as written to
// the log file: FINE, INFO, WARNING, SEVERE).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    // The records of one logger, in order.
    QStringList linesOf(const QString &logger) const;

private:
    QtMessageHandler m_previous;
};
