#include "components/url_launcher.h"

#include <QDesktopServices>

bool UrlLauncher::canLaunch(const QUrl &url) const
{
    return url.isValid() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

bool UrlLauncher::launch(const QUrl &url) const
{
    return QDesktopServices::openUrl(url);
}
