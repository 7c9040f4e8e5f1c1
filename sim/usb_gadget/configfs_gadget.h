#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavsim
{

// One USB HID gadget made through configfs (/sys/kernel/config/usb_gadget): its device
// descriptor and strings, one configuration with one HID function (interrupt IN and OUT
// endpoints), and the USB device controller it is bound to. Binding it to a controller plugs it
// in; unbinding pulls it out. Made by the constructor, taken down by the destructor; errors
// throw std::runtime_error with the file and the system's reason.
class ConfigfsGadget
{
public:
    struct Identity {
        std::string name; // the folder under usb_gadget
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        std::string manufacturer;
        std::string product;
        std::string serialNumber;
        std::vector<uint8_t> reportDescriptor;
        int reportLength = 0; // bytes of each report and of the endpoints' packets
    };

    explicit ConfigfsGadget(Identity identity);
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget &) = delete;
    ConfigfsGadget &operator=(const ConfigfsGadget &) = delete;

    // Binds the gadget to the device controller `udc` (a name under /sys/class/udc).
    void plug(const std::string &udc);
    void unplug();
    bool plugged() const { return m_plugged; }
    // The character device of the HID function (/dev/hidgN), which exists while plugged in.
    std::string devicePath() const;

private:
    void takeDown();

    std::string m_root;
    bool m_plugged = false;
};

} // namespace tavsim
