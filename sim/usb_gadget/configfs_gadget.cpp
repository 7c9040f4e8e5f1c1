/*
 * Builds a USB HID gadget by making folders and writing attribute files in configfs, where each
 * folder made creates a kernel object. The constructor sets up the ids, strings, function and
 * configuration, and links the function in last; only then can plug bind the gadget by writing a
 * controller's name. Every step of the setup throws on failure, while the teardown ignores errors
 * so that it also works on a half-made gadget. The paths all hang off m_root, which ends in a
 * slash.
 */
#include "configfs_gadget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavsim
{

namespace
{

const std::string kGadgets = "/sys/kernel/config/usb_gadget/";
const std::string kStrings = "strings/0x409"; // US English
const std::string kConfig = "configs/c.1";
const std::string kFunction = "functions/hid.usb0";

[[noreturn]] void fail(const std::string &what, const std::string &path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void makeFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        fail("cannot make", path);
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), std::streamsize(content.size()));
    // The stream buffers what it is given, so a refusal by the kernel shows only once the data is
    // flushed; testing earlier would miss it.
    file.flush();
    if (!file)
        fail("cannot write", path);
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::string content;
    std::getline(file, content);
    // An empty file counts as a failure too, since getline then extracts nothing. A missing final
    // newline does not.
    if (!file)
        fail("cannot read", path);
    return content;
}

std::string hex(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

} // namespace

ConfigfsGadget::ConfigfsGadget(Identity identity) : m_root(kGadgets + identity.name + "/")
{
    // Outside the try block on purpose: if a gadget of this name already exists, mkdir fails and
    // takeDown must not dismantle it.
    makeFolder(m_root);
    try {
        writeFile(m_root + "idVendor", hex(identity.vendorId));
        writeFile(m_root + "idProduct", hex(identity.productId));
        makeFolder(m_root + kStrings);
        writeFile(m_root + kStrings + "/manufacturer", identity.manufacturer);
        writeFile(m_root + kStrings + "/product", identity.product);
        writeFile(m_root + kStrings + "/serialnumber", identity.serialNumber);
        makeFolder(m_root + kFunction);
        writeFile(m_root + kFunction + "/protocol", "0");
        writeFile(m_root + kFunction + "/subclass", "0");
        writeFile(m_root + kFunction + "/report_length", std::to_string(identity.reportLength));
        writeFile(m_root + kFunction + "/report_desc",
                  std::string(identity.reportDescriptor.begin(), identity.reportDescriptor.end()));
        makeFolder(m_root + kConfig);
        makeFolder(m_root + kConfig + "/" + kStrings);
        writeFile(m_root + kConfig + "/" + kStrings + "/configuration", identity.product);
        if (::symlink((m_root + kFunction).c_str(), (m_root + kConfig + "/hid.usb0").c_str()) != 0)
            fail("cannot link the function into", m_root + kConfig);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the cleanup has
        // to happen here.
        takeDown();
        throw;
    }
}

ConfigfsGadget::~ConfigfsGadget()
{
    if (m_plugged)
        unplug();
    takeDown();
}

void ConfigfsGadget::takeDown()
{
    // In the reverse order of making; what was never made is simply not there.
    ::unlink((m_root + kConfig + "/hid.usb0").c_str());
    // Removing a folder is enough, as configfs drops the attribute files with it. The empty last
    // entry stands for m_root itself.
    for (const std::string &folder :
         {kConfig + "/" + kStrings, kConfig, kFunction, kStrings, std::string()})
        ::rmdir((m_root + folder).c_str());
}

void ConfigfsGadget::plug(const std::string &udc)
{
    writeFile(m_root + "UDC", udc);
    // Set only after the write succeeded, so a failed bind leaves the destructor nothing to
    // unplug.
    m_plugged = true;
}

void ConfigfsGadget::unplug()
{
    m_plugged = false;
    // An empty string would cause no write at all; the lone newline reaches the kernel as an empty
    // controller name, which unbinds.
    writeFile(m_root + "UDC", "\n");
}

std::string ConfigfsGadget::devicePath() const
{
    // "major:minor"; the node is named after the minor number.
    const std::string numbers = readFile(m_root + kFunction + "/dev");
    // For example "236:0" gives /dev/hidg0.
    return "/dev/hidg" + numbers.substr(numbers.find(':') + 1);
}

} // namespace tavsim
