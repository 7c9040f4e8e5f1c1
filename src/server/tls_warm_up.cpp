/*
 * Starts a thread only where Qt has SSL; otherwise returns an empty jthread.
 */
#include "server/tls_warm_up.h"

#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

std::jthread warmUpTls()
{
#if QT_CONFIG(ssl)
    return std::jthread([] { QSslConfiguration::defaultConfiguration(); });
#else
    return {};
#endif
}
