// A libusb-1.0-compatible library over a simulated bus, with the entry points the application
// uses for enumeration.

#include "sim_bus.h"
#include "tavsim_usb.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct libusb_context;
// Listed devices are heap copies of this record, so a list keeps the values it was made with
// whatever the controls change later. An empty optional means the device lacks that string: its
// descriptor index is 0 and reading it fails.
struct libusb_device {
    uint8_t bus;
    uint8_t address;
    uint16_t vendor;
    uint16_t product;
    uint8_t configurations;
    std::optional<std::string> manufacturer;
    std::optional<std::string> productName;
    std::optional<std::string> serial;
    bool openable;
};
struct libusb_device_handle {
    const libusb_device *device;
};

namespace
{

// Guards the settings and counters below. The calls that only read a device or a handle do not
// take it.
std::mutex g_mutex;
bool g_listFails = false;
bool g_initFails = false;
int g_tavolinCount = tavsim::kDefaultSensors;
std::optional<std::string> g_tavolinProduct = std::string("Tavolin Motion Sensor");
bool g_tavolinOpenable = true;
// These three survive tavsim_usb_reset, so something left open before a reset still shows
// afterwards.
int g_liveLists = 0;
int g_liveHandles = 0;
int g_liveInits = 0;

// Builds the devices afresh from the current settings, so the caller must hold g_mutex. With two
// sensors the addresses are 1, 3, 4 and 9; four sensors reach address 6, still short of the
// keyboard's 9.
std::vector<libusb_device> bus()
{
    std::vector<libusb_device> devices{
        {tavsim::kSensorBus, 1, 0x1d6b, 0x0002, 1, std::string("Linux Foundation"),
         std::string("2.0 root hub"), std::string("0000:00:14.0"), true},
    };
    for (int i = 0; i < g_tavolinCount; ++i)
        devices.push_back({tavsim::kSensorBus, tavsim::sensorAddress(i), 0x04D9, 0xB564, 1,
                           std::string("Velto Link"), g_tavolinProduct, tavsim::sensorSerial(i),
                           g_tavolinOpenable});
    devices.push_back({tavsim::kSensorBus, 9, 0x046d, 0xc31c, 1, std::string("Logitech"),
                       std::string("USB Keyboard"), std::nullopt, false});
    return devices;
}

// Low byte first, the order of USB descriptors: 0x04D9 at offset 8 gives d[8] = 0xD9 and d[9] =
// 0x04.
void setBytes(unsigned char *d, int offset, uint16_t value)
{
    d[offset] = uint8_t(value & 0xff);
    d[offset + 1] = uint8_t(value >> 8);
}

} // namespace

#define TAVSIM_EXPORT extern "C" __attribute__((visibility("default")))

// The context argument is left unwritten. Only a successful call is counted, so a failed one needs
// no libusb_exit to balance it.
TAVSIM_EXPORT int libusb_init(libusb_context **)
{
    std::lock_guard lock(g_mutex);
    if (g_initFails)
        return -99;
    ++g_liveInits;
    return 0;
}

TAVSIM_EXPORT void libusb_exit(libusb_context *)
{
    std::lock_guard lock(g_mutex);
    // Stopping at zero keeps a surplus exit from cancelling a leaked list or handle in the sum of
    // tavsim_usb_live_allocations.
    if (g_liveInits > 0)
        --g_liveInits;
}

TAVSIM_EXPORT long libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    std::lock_guard lock(g_mutex);
    if (g_listFails)
        return -1;
    const std::vector<libusb_device> devices = bus();
    auto **out = new libusb_device *[devices.size() + 1];
    for (size_t i = 0; i < devices.size(); ++i)
        out[i] = new libusb_device(devices[i]);
    // libusb_free_device_list stops at this null entry. The returned count leaves it out: two
    // sensors give 4 devices in an array of 5.
    out[devices.size()] = nullptr;
    *list = out;
    ++g_liveLists;
    return long(devices.size());
}

TAVSIM_EXPORT void libusb_free_device_list(libusb_device **list, int unref)
{
    if (!list)
        return;
    std::lock_guard lock(g_mutex);
    // With unref zero only the array goes and the device objects stay allocated; the counter
    // follows arrays, not devices.
    if (unref)
        for (libusb_device **d = list; *d; ++d)
            delete *d;
    delete[] list;
    --g_liveLists;
}

// The caller's buffer must hold the full 18 bytes. String indexes 1, 2 and 3 must match those that
// libusb_get_string_descriptor_ascii understands.
TAVSIM_EXPORT int libusb_get_device_descriptor(libusb_device *dev, unsigned char *d)
{
    std::memset(d, 0, 18);
    d[0] = 18;
    d[1] = 1;
    setBytes(d, 2, 0x0200);
    d[7] = 64;
    setBytes(d, 8, dev->vendor);
    setBytes(d, 10, dev->product);
    setBytes(d, 12, 0x0100);
    d[14] = dev->manufacturer ? 1 : 0;
    d[15] = dev->productName ? 2 : 0;
    d[16] = dev->serial ? 3 : 0;
    d[17] = dev->configurations;
    return 0;
}

TAVSIM_EXPORT uint8_t libusb_get_device_address(libusb_device *dev)
{
    return dev->address;
}

TAVSIM_EXPORT uint8_t libusb_get_bus_number(libusb_device *dev)
{
    return dev->bus;
}

// The handle borrows dev instead of copying it, so the device must outlive any string read through
// the handle. A refused open leaves *handle untouched and counts nothing.
TAVSIM_EXPORT int libusb_open(libusb_device *dev, libusb_device_handle **handle)
{
    std::lock_guard lock(g_mutex);
    if (!dev->openable)
        return -3; // access denied
    *handle = new libusb_device_handle{dev};
    ++g_liveHandles;
    return 0;
}

TAVSIM_EXPORT void libusb_close(libusb_device_handle *handle)
{
    std::lock_guard lock(g_mutex);
    delete handle;
    --g_liveHandles;
}

TAVSIM_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t index,
                                                     unsigned char *data, int length)
{
    const libusb_device *dev = handle->device;
    const std::optional<std::string> *text = index == 1   ? &dev->manufacturer
                                             : index == 2 ? &dev->productName
                                             : index == 3 ? &dev->serial
                                                          : nullptr;
    // Covers an unknown index, index 0, a string the device does not have, and a buffer without
    // room even for the terminator.
    if (!text || !*text || length <= 0)
        return -9;
    // One byte is kept for the terminator: "Velto Link" into a buffer of 8 gives "Velto L" and
    // returns 7.
    const int n = std::min(int((*text)->size()), length - 1);
    std::memcpy(data, (*text)->data(), size_t(n));
    data[n] = 0;
    return n;
}

TAVSIM_EXPORT void tavsim_usb_reset(void)
{
    std::lock_guard lock(g_mutex);
    g_listFails = false;
    g_initFails = false;
    g_tavolinCount = tavsim::kDefaultSensors;
    g_tavolinProduct = std::string("Tavolin Motion Sensor");
    g_tavolinOpenable = true;
}

TAVSIM_EXPORT void tavsim_usb_set_list_fails(int fails)
{
    std::lock_guard lock(g_mutex);
    g_listFails = fails != 0;
}

TAVSIM_EXPORT void tavsim_usb_set_init_fails(int fails)
{
    std::lock_guard lock(g_mutex);
    g_initFails = fails != 0;
}

TAVSIM_EXPORT void tavsim_usb_set_tavolin_count(int count)
{
    std::lock_guard lock(g_mutex);
    // Out-of-range counts are pulled in, so 7 becomes 4 and -1 becomes 0. The change shows in the
    // next list, not in those already handed out.
    g_tavolinCount = tavsim::clampSensorCount(count);
}

TAVSIM_EXPORT void tavsim_usb_set_tavolin_product(const char *product)
{
    std::lock_guard lock(g_mutex);
    g_tavolinProduct = product ? std::optional<std::string>(product) : std::nullopt;
}

TAVSIM_EXPORT void tavsim_usb_set_tavolin_openable(int openable)
{
    std::lock_guard lock(g_mutex);
    g_tavolinOpenable = openable != 0;
}

TAVSIM_EXPORT int tavsim_usb_live_allocations(void)
{
    std::lock_guard lock(g_mutex);
    return g_liveLists + g_liveHandles + g_liveInits;
}
