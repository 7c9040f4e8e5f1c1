/*
 * Keeps one slot per USB record, with its number, address and device node, so that several sensors
 * can be connected side by side. take() or sampleId() creates the slot, release() gives up only
 * the node, and forget() drops the slot, freeing its number and address. Slots are found by the
 * address of the Tavolin object, so an equal copy counts as another record, and forget() must come
 * before the object goes.
 */
#include "devices/usb_sensor_slots.h"

#include "utils/libusb/usb_device.h"

#include <QSet>

#include <memory>

namespace
{

QString idFor(int number)
{
    return number <= 1
               ? UsbSensorSlots::kFirstSampleId
               : UsbSensorSlots::kFirstSampleId + QLatin1Char('-') + QString::number(number);
}

} // namespace

bool UsbSensorSlots::isUsbSampleId(const QString &id)
{
    return id == kFirstSampleId || id.startsWith(kFirstSampleId + QLatin1Char('-'));
}

int UsbSensorSlots::freeNumber() const
{
    QSet<int> used;
    for (const auto &[record, slot] : m_slots)
        used.insert(slot.number);
    // The lowest gap is used: with 1 and 3 in use the next is 2, so a forgotten record's id can be
    // given out again.
    int number = 1;
    while (used.contains(number))
        ++number;
    return number;
}

QString UsbSensorSlots::sampleId(const Tavolin &record)
{
    auto it = m_slots.find(&record);
    if (it == m_slots.end())
        it = m_slots.emplace(&record, Slot{freeNumber(), record.address, {}, {}}).first;
    return idFor(it->second.number);
}

QString UsbSensorSlots::peekSampleId(const Tavolin &record) const
{
    const auto it = m_slots.find(&record);
    // Creates no slot, so two records without one get the same answer until either is given its
    // number.
    return idFor(it == m_slots.end() ? freeNumber() : it->second.number);
}

QString UsbSensorSlots::address(int n)
{
    const QString first = QStringLiteral("TAVOLINUSB");
    return n <= 1 ? first : first + QLatin1Char('-') + QString::number(n);
}

UsbSensorSlots::Addressing UsbSensorSlots::addressing() const
{
    QSet<QString> taken;
    QList<std::pair<UsbLocation, QString>> held;
    for (const auto &[record, slot] : m_slots) {
        taken.insert(slot.address);
        if (slot.held && slot.held->location)
            held.append({*slot.held->location, slot.address});
    }
    // Works on copies made when addressing() was called; later changes of the slots do not reach
    // it. With "TAVOLINUSB" taken, the first new sensor gets "TAVOLINUSB-2" and the next
    // "TAVOLINUSB-3", because each address given is added to `taken`.
    return [taken, held](const UsbDevice &device) mutable {
        for (const auto &[location, address] : held)
            if (location == device.location())
                return address;
        QString address;
        for (int n = 1; address.isEmpty() || taken.contains(address); ++n)
            address = UsbSensorSlots::address(n);
        taken.insert(address);
        return address;
    };
}

bool UsbSensorSlots::isHeldByOther(const Tavolin &record, const HidNode &node) const
{
    for (const auto &[other, slot] : m_slots)
        if (other != &record && slot.held && slot.held->path == node.path)
            return true;
    return false;
}

std::optional<HidNode> UsbSensorSlots::take(const Tavolin &record, const QList<HidNode> &nodes)
{
    Slot &slot =
        m_slots.try_emplace(&record, Slot{freeNumber(), record.address, {}, {}}).first->second;
    const auto listed = std::dynamic_pointer_cast<const UsbDevice>(record.device);
    const auto fits = [&](const HidNode &node) {
        if (isHeldByOther(record, node))
            return false;
        // Once the record has had a node, its serial number decides and the place in the listing
        // no longer counts.
        if (slot.last)
            return slot.last->serialNumber.isEmpty() ||
                   node.serialNumber == slot.last->serialNumber;
        return !listed || listed->busNumber == 0 || node.location == listed->location();
    };
    const auto found = std::find_if(nodes.begin(), nodes.end(), fits);
    if (found == nodes.end())
        return std::nullopt;
    slot.held = *found;
    slot.last = *found;
    return *found;
}

void UsbSensorSlots::release(const Tavolin &record, const QByteArray &path)
{
    const auto it = m_slots.find(&record);
    // The path is compared so that closing an old node cannot release a newer one; `last` stays
    // for the next take().
    if (it != m_slots.end() && it->second.held && it->second.held->path == path)
        it->second.held.reset();
}

void UsbSensorSlots::forget(const Tavolin &record)
{
    m_slots.erase(&record);
}
