#include "main/single_window.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace
{

constexpr int kAnswerMs = 2000;

} // namespace

SingleWindow::SingleWindow(QObject *parent) : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            socket->disconnectFromServer();
            socket->deleteLater();
            emit activationRequested();
        }
    });
}

QString SingleWindow::socketName()
{
    const QByteArray settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toUtf8();
    return QStringLiteral("tavolin-window-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(settings, QCryptographicHash::Sha1).toHex().left(12)));
}

bool SingleWindow::askRunningCopy() const
{
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(kAnswerMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

bool SingleWindow::claim()
{
    if (askRunningCopy())
        return false;
    if (m_server.listen(socketName()))
        return true;
    // Taken: by a copy that has just started, or left behind by one that crashed.
    if (askRunningCopy())
        return false;
    QLocalServer::removeServer(socketName());
    if (!m_server.listen(socketName()))
        std::fprintf(stderr,
                     "tavolin: later starts will open a window of their own, as this one cannot "
                     "be found by them (%s)\n",
                     qPrintable(m_server.errorString()));
    return true;
}
