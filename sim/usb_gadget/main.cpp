// tavolin-usb-gadget: a Tavolin sensor on a real USB bus, for the tests that run the kernel's
// USB stack in a VM (scripts/vm/). It makes a USB HID gadget through configfs with the sensor's
// ids and strings, plugs it into a USB device controller (dummy_hcd's, in the VM) and speaks the
// sensor's protocol from /dev/hidgN (SensorStream). Needs root, configfs at /sys/kernel/config
// and the modules libcomposite and usb_f_hid.
//
//   tavolin-usb-gadget --udc UDC --name NAME --serial SERIAL --log FILE [--seed N]
//                      [--config ACC,GYR,RATE]
//
// --config gives the configuration codes the sensor holds when plugged in (default 0,0,0).
// Commands on standard input, one a line:
//   unplug / plug          unbind from / bind to the controller; plugging in is a power-on
//   answer configuration   "I" is answered with the configuration (the default)
//   answer none            "I" is not answered
//   answer HEX             "I" is answered with these bytes
//   noise on / noise off   stray bytes between frames and after each report's count
// The log FILE gets one line per event, in order: "plugged", "unplugged", each output report
// as "output " and its payload in hex, "streaming", "answer HEX", "no answer",
// "configuration ACC GYR RATE from SEQUENCE", "dropped N", "ready" once a command has taken effect
// and "error ..." for a command it did not understand. The sensor's feature report never arrives:
// with an interrupt OUT endpoint the kernel's HID function refuses SET_REPORT requests. It
// unplugs and takes the gadget down at the end of its input or on SIGTERM.

#include "configfs_gadget.h"
#include "sensor_stream.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using tavsim::ConfigfsGadget;
using tavsim::SensorStream;
using Clock = SensorStream::Clock;

// Vendor-defined: 32-byte input and output reports, an 8-byte feature report.
const std::vector<uint8_t> kReportDescriptor = {
    0x06, 0x00, 0xff, // usage page (vendor 0xff00)
    0x09, 0x01,       // usage 1
    0xa1, 0x01,       // collection (application)
    0x15, 0x00,       //   logical minimum 0
    0x26, 0xff, 0x00, //   logical maximum 255
    0x75, 0x08,       //   report size 8 bits
    0x95, 0x20,       //   report count 32
    0x09, 0x01,       //   usage 1
    0x81, 0x02,       //   input (data, variable, absolute)
    0x95, 0x20,       //   report count 32
    0x09, 0x02,       //   usage 2
    0x91, 0x02,       //   output (data, variable, absolute)
    0x95, 0x08,       //   report count 8
    0x09, 0x03,       //   usage 3
    0xb1, 0x02,       //   feature (data, variable, absolute)
    0xc0,             // end collection
};

volatile std::sig_atomic_t g_stop = 0;

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "tavolin-usb-gadget: %s\nusage: tavolin-usb-gadget --udc UDC --name NAME "
                 "--serial SERIAL --log FILE [--seed N] [--config ACC,GYR,RATE]\n",
                 why);
    std::exit(2);
}

std::vector<uint8_t> bytesOfHex(const std::string &hex)
{
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("not hexadecimal: " + hex);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class Gadget
{
public:
    Gadget(std::map<std::string, std::string> options, std::FILE *log)
        : m_options(std::move(options)), m_log(log),
          m_gadget({m_options["name"], 0x04d9, 0xb564, "Velto Link", "Tavolin Motion Sensor",
                    m_options["serial"], kReportDescriptor, int(SensorStream::kReportLength)}),
          m_stream(uint32_t(std::stoul(m_options["seed"])), codes(m_options["config"]),
                   [this](const std::string &line) { say(line); })
    {
    }

    ~Gadget()
    {
        if (m_gadget.plugged())
            unplug();
    }

    void run()
    {
        plug();
        std::string input;
        while (!g_stop) {
            const auto now = Clock::now();
            const std::optional<SensorStream::Report> report = m_stream.reportDue(now);
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_device, POLLIN, 0}};
            if (report)
                fds[1].events |= POLLOUT;
            if (report && writeReport(*report))
                continue;
            // A report the host has not room for yet waits for POLLOUT.
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(m_stream.nextDue() - now);
            const int timeout = report ? 100 : int(std::clamp<long>(wait.count(), 0, 100));
            if (::poll(fds, m_device >= 0 ? 2 : 1, timeout) < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            }
            if (fds[1].revents & POLLIN)
                readReport();
            if (fds[0].revents & (POLLIN | POLLHUP) && !readCommands(input))
                return;
        }
    }

private:
    static std::array<int, 3> codes(const std::string &text)
    {
        std::array<int, 3> codes{};
        if (!text.empty() &&
            std::sscanf(text.c_str(), "%d,%d,%d", &codes[0], &codes[1], &codes[2]) != 3)
            usage("--config takes three codes: ACC,GYR,RATE");
        return codes;
    }

    void say(const std::string &line)
    {
        std::fprintf(m_log, "%s\n", line.c_str());
        std::fflush(m_log);
    }

    void plug()
    {
        m_stream.powerOn();
        m_gadget.plug(m_options["udc"]);
        // The kernel makes the function's node as the controller binds it.
        const std::string path = m_gadget.devicePath();
        for (int i = 0; i < 500 && m_device < 0; ++i) {
            m_device = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_device < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_device < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        say("plugged");
    }

    void unplug()
    {
        m_stream.powerOn(); // off, in fact: nothing streams until it is plugged in again
        ::close(m_device);
        m_device = -1;
        m_gadget.unplug();
        say("unplugged");
    }

    // True when the report went out.
    bool writeReport(const SensorStream::Report &report)
    {
        if (m_device < 0 ||
            ::write(m_device, report.data(), report.size()) != ssize_t(report.size()))
            return false; // the host has not taken the last one yet
        m_stream.sent();
        return true;
    }

    void readReport()
    {
        uint8_t buffer[64];
        const ssize_t n = ::read(m_device, buffer, sizeof buffer);
        if (n > 0)
            m_stream.takeOutputReport(buffer, size_t(n), Clock::now());
    }

    // False at the end of the input.
    bool readCommands(std::string &input)
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        input.append(buffer, size_t(n));
        for (size_t end; (end = input.find('\n')) != std::string::npos;) {
            command(input.substr(0, end));
            input.erase(0, end + 1);
        }
        return true;
    }

    void command(const std::string &line)
    {
        try {
            if (line == "unplug")
                unplug();
            else if (line == "plug")
                plug();
            else if (line == "answer configuration")
                m_stream.answerWithConfiguration();
            else if (line == "answer none")
                m_stream.answerNothing();
            else if (line.rfind("answer ", 0) == 0)
                m_stream.answerWith(bytesOfHex(line.substr(7)));
            else if (line == "noise on" || line == "noise off")
                m_stream.setNoise(line == "noise on");
            else
                throw std::invalid_argument("unknown command: " + line);
            say("ready");
        } catch (const std::exception &error) {
            say(std::string("error ") + error.what());
        }
    }

    std::map<std::string, std::string> m_options;
    std::FILE *m_log;
    ConfigfsGadget m_gadget;
    SensorStream m_stream;
    int m_device = -1;
};

} // namespace

int main(int argc, char **argv)
{
    std::map<std::string, std::string> options{{"seed", "1"}};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name.rfind("--", 0) != 0 || i + 1 == argc)
            usage(("unexpected argument: " + name).c_str());
        options[name.substr(2)] = argv[++i];
    }
    for (const char *needed : {"udc", "name", "serial", "log"})
        if (options[needed].empty())
            usage((std::string("--") + needed + " is needed").c_str());
    std::FILE *log = std::fopen(options["log"].c_str(), "a");
    if (!log)
        usage(("cannot write the log " + options["log"] + ": " + std::strerror(errno)).c_str());
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    try {
        Gadget gadget(options, log);
        gadget.run();
    } catch (const std::exception &error) {
        std::fprintf(log, "error %s\n", error.what());
        std::fprintf(stderr, "tavolin-usb-gadget: %s\n", error.what());
        return 1;
    }
    return 0;
}
