#pragma once

#include <QLocalServer>
#include <QObject>

// One window per user and settings folder: a copy started while another runs asks that one to
// come to the front and ends, instead of opening a second window that would not serve. The
// copies find each other through a local socket named after the user's id and the settings
// folder (copies with settings of their own, as tests have, are apart). A socket left behind by a
// copy that crashed, which no one answers, is replaced.
class SingleWindow : public QObject
{
    Q_OBJECT
public:
    explicit SingleWindow(QObject *parent = nullptr);

    static QString socketName();

    // True when this is the only copy, which from now on answers later ones; false when a running
    // copy answered and was asked to show its window.
    bool claim();

signals:
    // A later copy asked for this window.
    void activationRequested();

private:
    bool askRunningCopy() const;

    QLocalServer m_server;
};
