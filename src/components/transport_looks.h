#pragma once

#include "base/transport.h"

#include <QString>

#include <optional>
#include <span>

// How the window shows one kind of device: its icon, its name, and what the connecting dialog and
// the devices page say of a search for it. The texts are translation keys.
struct TransportLook {
    Transport transport;
    const char *icon; // resource path
    const char *label;
    const char *noneFound;
    const char *allConnected;
    const char *scanFailed; // with the placeholder {error}
    // What follows a found device's name in the connecting dialog, told from its shown address;
    // empty for nothing.
    QString (*entryAddress)(const QString &address);
};

// One row per kind of device the user can search for, in the order the connecting dialog offers
// them.
std::span<const TransportLook> transportLooks();
// The row of `transport`; null for a kind that is not searched for (a recording) or none.
const TransportLook *transportLook(std::optional<Transport> transport);
