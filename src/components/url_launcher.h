#pragma once

#include <QUrl>

// Opens web addresses in the system browser. Tests put a fake in its place.
class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    // Whether the platform has a handler for the address.
    virtual bool canLaunch(const QUrl &url) const;
    // Asks the platform to open the address; false when it refuses.
    virtual bool launch(const QUrl &url) const;
};
