#pragma once

#include "stores/device_scan_list_state_notifier.h"
#include "utils/hidapi/hid_nodes.h"
#include "utils/libusb/usb_device.h"

#include <functional>
#include <map>
#include <optional>

// The USB sensors that connected records hold, so that several can be connected at once: the
// "deviceId" each one's samples carry, the address its record shows, and the device node its
// link has open, so that no two cards open the same sensor and a sensor that comes back is
// found again.
class UsbSensorSlots
{
public:
    // The "deviceId" of the first USB sensor's samples; further ones connected meanwhile get
    // "Tavolin-hid-2", "Tavolin-hid-3"...
    static inline const QString kFirstSampleId = QStringLiteral("Tavolin-hid");
    // Whether `id` is one that USB sensors send.
    static bool isUsbSampleId(const QString &id);
    // The address of the n-th USB sensor of a scan (from 1): "TAVOLINUSB", then "TAVOLINUSB-2"...
    static QString address(int n);
    // The address a USB sensor's record takes; called once per sensor found, in order.
    using Addressing = std::function<QString(const UsbDevice &device)>;

    // The "deviceId" of `record`'s samples, given at the first call and kept until forget().
    QString sampleId(const Tavolin &record);
    // The id `record` has, or would get if it connected now.
    QString peekSampleId(const Tavolin &record) const;

    // The addresses for one scan's sensors: a sensor that a connected record holds takes that
    // record's address; any other the first of "TAVOLINUSB", "TAVOLINUSB-2"... that no
    // connected record and no earlier sensor of the scan has.
    Addressing addressing() const;

    // The node `record` opens among `nodes`, now held for it; nothing when none is free. The
    // first time, the sensor the scan listed (or any free one when the listing had no place);
    // after that, a free sensor with the serial number of the one it had (or any free one when
    // that had none), as a sensor that was plugged in again comes back at a new address.
    std::optional<HidNode> take(const Tavolin &record, const QList<HidNode> &nodes);
    // The record's node at `path` was closed; it stays the one to look for again.
    void release(const Tavolin &record, const QByteArray &path);
    // The record is no longer connected.
    void forget(const Tavolin &record);

private:
    struct Slot {
        int number = 1;
        QString address;
        std::optional<HidNode> held; // open now
        std::optional<HidNode> last; // the one it had, to find again
    };

    bool isHeldByOther(const Tavolin &record, const HidNode &node) const;
    int freeNumber() const;

    std::map<const Tavolin *, Slot> m_slots;
};
