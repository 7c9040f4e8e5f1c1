#include "utils/libusb/libusb.h"

Libusb::Libusb(const QString &fileName)
    : m_library(fileName,
                QStringLiteral("USB scanning needs libusb-1.0: on Debian or Ubuntu install "
                               "the package libusb-1.0-0."))
{
}

// Entry points are looked up on each call: QLibrary caches the symbol table, and enumeration
// is rare.
int Libusb::init()
{
    return m_library.resolve<int (*)(libusb_context **)>("libusb_init")(nullptr);
}

void Libusb::exit()
{
    m_library.resolve<void (*)(libusb_context *)>("libusb_exit")(nullptr);
}

long Libusb::getDeviceList(libusb_device ***list)
{
    return m_library.resolve<long (*)(libusb_context *, libusb_device ***)>(
        "libusb_get_device_list")(nullptr, list);
}

void Libusb::freeDeviceList(libusb_device **list, int unrefDevices)
{
    m_library.resolve<void (*)(libusb_device **, int)>("libusb_free_device_list")(list,
                                                                                  unrefDevices);
}

int Libusb::getDeviceDescriptor(libusb_device *device, unsigned char *descriptor18)
{
    return m_library.resolve<int (*)(libusb_device *, unsigned char *)>(
        "libusb_get_device_descriptor")(device, descriptor18);
}

quint8 Libusb::getDeviceAddress(libusb_device *device)
{
    return m_library.resolve<quint8 (*)(libusb_device *)>("libusb_get_device_address")(device);
}

quint8 Libusb::getBusNumber(libusb_device *device)
{
    return m_library.resolve<quint8 (*)(libusb_device *)>("libusb_get_bus_number")(device);
}

int Libusb::open(libusb_device *device, libusb_device_handle **handle)
{
    return m_library.resolve<int (*)(libusb_device *, libusb_device_handle **)>("libusb_open")(
        device, handle);
}

void Libusb::close(libusb_device_handle *handle)
{
    m_library.resolve<void (*)(libusb_device_handle *)>("libusb_close")(handle);
}

int Libusb::getStringDescriptorAscii(libusb_device_handle *handle, quint8 index,
                                     unsigned char *data, int length)
{
    return m_library.resolve<int (*)(libusb_device_handle *, quint8, unsigned char *, int)>(
        "libusb_get_string_descriptor_ascii")(handle, index, data, length);
}
