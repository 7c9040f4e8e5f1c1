// A hidapi-compatible library whose devices are simulated Tavolin sensors (vendor 0x04D9,
// product 0xB564), two unless told otherwise, each with its own motion and at the USB location
// the libusb stand-in lists it (sim_bus.h). A sensor speaks the device's USB protocol: feature
// report, the start commands "0", "2", "H", the read-configuration command "I" and the
// set-configuration command "D", and streams 0x10-framed samples at the configured rate, packed
// into 32-byte input reports. Like the real device, it answers "I" behind the samples already
// waiting to be read. It can be unplugged and plugged in again: handles opened before an unplug
// stay dead. hid_enumerate lists the sensors with paths in the form of hidapi's libusb backend.

#include "device_model.h"
#include "sim_bus.h"
#include "tavsim_hid.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// hidapi's header leaves this type opaque, so the library defines it. A handle holds no device
// state, only enough to find its sensor and to tell whether it is out of date.
struct hid_device_ {
    int sensor;    // which sensor
    uint32_t plug; // the plug-in this handle was opened on
};

namespace
{

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVendor = 0x04D9;
constexpr uint16_t kProduct = 0xB564;
// Room for 240 frames of 17 bytes and 16 bytes more: about 24 s of samples at 10 Hz, but only
// about a quarter of a second at 1000 Hz.
constexpr size_t kMaxQueuedBytes = 4096; // what the device buffers while nobody reads

bool envFlag(const char *name)
{
    // Unset, empty and "0" mean off; any other text, even "false", means on.
    const char *value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0;
}

// One sensor, without a thread of its own: frames are made when a read or an "I" command asks for
// them, as many as the clock says are due. m_mutex guards the state, and m_changed wakes a blocked
// read after a change. Data waits in two queues, whole reports in m_reports and loose bytes in
// m_stream, and read empties the first before it touches the second.
class SimulatedDevice
{
public:
    // The `index`-th sensor: its motion follows its own seed.
    void reset(int index)
    {
        std::lock_guard lock(m_mutex);
        // m_openHandles is left alone here, so handles still open across a reset go on being
        // counted.
        m_index = index;
        const char *seed = std::getenv("TAVSIM_SEED");
        // With TAVSIM_SEED=5, sensor 0 gets seed 5 and sensor 1 seed 6. The new model also brings
        // the configuration codes back to 0.
        m_model = tavsim::DeviceModel((seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 1u) +
                                      uint32_t(index));
        // The model was just built, so its rate code is 0 and the seed is 7 each time: random
        // garbage repeats from reset to reset, whatever TAVSIM_SEED says.
        m_random.seed(m_model.rateCode() + 7);
        // The environment is read at each reset, so a variable changed while the process runs
        // takes effect with the next one.
        m_openFails = envFlag("TAVSIM_HID_OPEN_FAILS");
        m_neverAnswers = envFlag("TAVSIM_HID_NEVER_ANSWERS");
        m_garbage = envFlag("TAVSIM_HID_GARBAGE");
        m_autoStream = true;
        m_unplugged = false;
        m_errorNull = false;
        m_answer.clear();
        m_written.clear();
        m_features.clear();
        m_startCommands = 0;
        freshDevice();
    }

    void unplug()
    {
        std::lock_guard lock(m_mutex);
        m_unplugged = true;
        m_streaming = false;
        m_reports.clear();
        m_stream.clear();
        // Wakes a blocked read, which then finds its handle dead and returns -1 at once instead of
        // waiting out its timeout.
        m_changed.notify_all();
    }

    // Present again as a new device: its default configuration, not streaming until its start
    // commands, and no handle opened before reaches it.
    void replug()
    {
        std::lock_guard lock(m_mutex);
        m_unplugged = false;
        // This is what makes older handles stale. The fault switches and the logs of written
        // reports are not touched, so they carry over to the new plug-in.
        ++m_plug;
        m_model.setConfigCodes(0, 0, 0);
        freshDevice();
        m_changed.notify_all();
    }

    hid_device *open()
    {
        std::lock_guard lock(m_mutex);
        if (m_openFails || m_unplugged)
            return nullptr;
        ++m_openHandles;
        // Owned by the caller until close deletes it. Handles on the same sensor share its queues,
        // so a byte read through one is gone for the others.
        return new hid_device{m_index, m_plug};
    }

    bool isPlugged() const
    {
        std::lock_guard lock(m_mutex);
        return !m_unplugged;
    }

    void close(hid_device *device)
    {
        std::lock_guard lock(m_mutex);
        // A dead handle is counted down too, but it must not stop a stream that a handle on the
        // newer plug-in has started. Bytes already queued stay for whoever reads next.
        --m_openHandles;
        if (reaches(device))
            m_streaming = false;
        delete device;
    }

    int write(const hid_device *device, const uint8_t *data, size_t length)
    {
        std::lock_guard lock(m_mutex);
        if (!reaches(device))
            return -1;
        // Logged before it is parsed, so reports that are too short or hold an unknown command
        // show up in the log as well.
        m_written.emplace_back(data, data + length);
        // Byte 0 is the report number, byte 1 the payload length, and the payload starts at byte
        // 2: 00 01 49 carries "I". The minimum keeps a length byte that claims more than was
        // written from reaching past the buffer.
        if (length >= 3)
            handleCommand(Bytes(data + 2, data + std::min<size_t>(length, 2 + data[1])));
        return int(length);
    }

    int sendFeatureReport(const hid_device *device, const uint8_t *data, size_t length)
    {
        std::lock_guard lock(m_mutex);
        if (!reaches(device))
            return -1;
        // Feature reports are recorded and change nothing else; streaming depends on the commands
        // sent through write.
        m_features.emplace_back(data, data + length);
        return int(length);
    }

    int read(const hid_device *device, uint8_t *buffer, size_t capacity, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Checked on each pass, since wait_until releases the mutex and the sensor may be
            // unplugged or replugged meanwhile.
            if (!reaches(device))
                return -1;
            // Comes before the queues, so a failed read loses no data: the next good read gets
            // what was waiting.
            if (m_failReads > 0) {
                --m_failReads;
                return -1;
            }
            if (!m_reports.empty()) {
                Bytes report = std::move(m_reports.front());
                m_reports.pop_front();
                // The report has already left the queue, so whatever does not fit into the buffer
                // is dropped.
                const size_t n = std::min(capacity, report.size());
                std::memcpy(buffer, report.data(), n);
                return int(n);
            }
            produceDueFrames();
            // One byte of the buffer is kept for the count. With a capacity of 32, up to 31 stream
            // bytes follow it: one 17-byte frame and 14 bytes of the next, so the host has to join
            // frames across reports.
            if (!m_stream.empty() && capacity > 1) {
                const size_t n = std::min(capacity - 1, m_stream.size());
                buffer[0] = uint8_t(n);
                std::copy_n(m_stream.begin(), n, buffer + 1);
                m_stream.erase(m_stream.begin(), m_stream.begin() + long(n));
                return int(n + 1);
            }
            // Sleeps until the deadline or the next frame, whichever is earlier. Without a stream
            // only the deadline or a notification ends the wait. A wake with nothing to deliver
            // just goes round again.
            auto wake = deadline;
            if (m_streaming)
                wake = std::min(wake, nextFrameDue());
            // Tested after the queues, so a timeout of 0 still delivers data that is ready, and 0
            // is returned only when there is none.
            if (Clock::now() >= deadline)
                return 0;
            m_changed.wait_until(lock, wake);
        }
    }

    const wchar_t *error(const hid_device *device) const
    {
        // The texts are literals, so the caller must not free them. The failure text does not
        // depend on a read having failed; it is the answer for any handle that still reaches the
        // sensor.
        std::lock_guard lock(m_mutex);
        if (m_errorNull)
            return nullptr;
        return reaches(device) ? L"Simulated read failure" : L"The device was disconnected";
    }

    // Controls.
    template <typename F> auto with(F &&f)
    {
        // Runs f under the lock and then wakes readers so that they see the change. f must return
        // a value, which is why some callers return 0, and must not call a method that locks, such
        // as openHandles, because the mutex is not recursive.
        std::lock_guard lock(m_mutex);
        auto result = f();
        m_changed.notify_all();
        return result;
    }

    // These accessors return references to guarded state without locking, so they belong inside
    // with(). openHandles is the exception: it takes the lock itself.
    bool &openFails() { return m_openFails; }
    bool &neverAnswers() { return m_neverAnswers; }
    bool &garbage() { return m_garbage; }
    bool &autoStream() { return m_autoStream; }
    bool &errorNull() { return m_errorNull; }
    Bytes &answer() { return m_answer; }
    int &failReads() { return m_failReads; }
    int openHandles() const
    {
        std::lock_guard lock(m_mutex);
        return m_openHandles;
    }
    std::deque<Bytes> &reports() { return m_reports; }
    std::deque<uint8_t> &stream() { return m_stream; }
    const std::vector<Bytes> &written() const { return m_written; }
    const std::vector<Bytes> &features() const { return m_features; }
    uint32_t framesSent() const { return m_framesSent; }
    std::mt19937 &random() { return m_random; }

private:
    // Whether `device` is a handle on the device as it is plugged in now (or no handle at all).
    bool reaches(const hid_device *device) const
    {
        // A handle opened at plug 0 stops matching once a replug raises m_plug to 1, and the
        // counter never goes back. The caller must hold m_mutex, as for the private methods below.
        return !m_unplugged && (!device || device->plug == m_plug);
    }

    void freshDevice()
    {
        // The model is not touched here; reset and replug set the configuration themselves.
        // m_streamStart may stay old because it is read only while streaming.
        m_streaming = false;
        m_failReads = 0;
        m_reports.clear();
        m_stream.clear();
        m_emitted = 0;
        m_framesSent = 0;
    }

    void handleCommand(const Bytes &payload)
    {
        if (payload.empty())
            return;
        switch (payload[0]) {
        case '0':
        case '2':
            ++m_startCommands;
            break;
        case 'H':
            ++m_startCommands;
            // "H" alone starts the stream; whether "0" and "2" came before is not checked. Sent
            // again during a stream, it restarts the clock and the motion.
            if (m_autoStream)
                startStreaming();
            break;
        case 'I':
            if (!m_neverAnswers)
                queueConfigAnswer();
            break;
        case 'D':
            // A shorter payload is ignored whole, so no code is changed alone.
            if (payload.size() >= 4) {
                m_model.setConfigCodes(payload[1], payload[2], payload[3]);
                // The count belongs to the old rate. Kept through a change from 10 to 100 Hz after
                // 60 s, it would make 5400 frames due at once (6000 - 600). The motion starts over
                // from 0 s, while the sequence numbers run on.
                m_emitted = 0;
                m_streamStart = Clock::now();
            }
            break;
        default:
            break;
        }
        // A blocked read may now have an answer to deliver, or a new rate to work out its wake
        // time from.
        m_changed.notify_all();
    }

    void startStreaming()
    {
        m_streaming = true;
        m_streamStart = Clock::now();
        m_emitted = 0;
    }

    // Behind the samples due so far, as a device that keeps streaming sends it.
    void queueConfigAnswer()
    {
        // Must come first: samples already due but not yet made would otherwise land after the
        // answer. Trimming takes bytes from the front, so the answer at the back is the last to be
        // lost.
        produceDueFrames();
        const Bytes answer = m_answer.empty() ? ownAnswer() : m_answer;
        m_stream.insert(m_stream.end(), answer.begin(), answer.end());
    }

    Bytes ownAnswer() const { return m_model.usbConfigAnswer(); }

    Clock::time_point nextFrameDue() const
    {
        // Frame n, counted from 0, is due at (n + 1) / rate, which matches the rounding down in
        // produceDueFrames: at 10 Hz with 3 frames out, the next comes at 0.4 s. Counting from the
        // stream start keeps delays from adding up.
        const double period = 1.0 / m_model.dataRateHz();
        return m_streamStart + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(double(m_emitted + 1) * period));
    }

    void produceDueFrames()
    {
        if (!m_streaming)
            return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_streamStart).count();
        // At 10 Hz, 0.35 s after the start, 3 frames are due, with the motion at 0, 0.1 and 0.2 s.
        // A late call makes up the whole backlog in one go.
        const uint64_t due = uint64_t(elapsed * m_model.dataRateHz());
        while (m_emitted < due) {
            const double at = double(m_emitted) / m_model.dataRateHz();
            // Before about one frame in ten comes a stray byte from 0x40 to 0x4F, which can't be
            // taken for the frame start 0x10.
            if (m_garbage && m_random() % 10 == 0)
                m_stream.push_back(uint8_t(m_random() % 16 + 0x40));
            const auto frame = m_model.usbFrame(at, m_framesSent++);
            m_stream.insert(m_stream.end(), frame.begin(), frame.end());
            ++m_emitted;
        }
        // Drops the oldest bytes without regard to frame borders, so the stream may begin inside a
        // frame. Dropped frames keep their sequence numbers, and the host sees a gap.
        while (m_stream.size() > kMaxQueuedBytes)
            m_stream.pop_front();
    }

    mutable std::mutex m_mutex;
    // Waited on in read with m_mutex; code that changes what a blocked read is waiting for has to
    // notify it.
    std::condition_variable m_changed;
    int m_index = 0;
    tavsim::DeviceModel m_model;
    std::mt19937 m_random;
    bool m_openFails = false;
    bool m_neverAnswers = false;
    bool m_garbage = false;
    bool m_autoStream = true;
    bool m_streaming = false;
    bool m_unplugged = false;
    bool m_errorNull = false;
    int m_failReads = 0;
    int m_openHandles = 0;
    uint32_t m_plug = 0;
    int m_startCommands = 0;
    // Filled only through tavsim_hid_push_report; the entries go out as they are, without an added
    // count byte.
    std::deque<Bytes> m_reports;
    std::deque<uint8_t> m_stream;
    Bytes m_answer; // replaces the device's own answer to "I" when not empty
    std::vector<Bytes> m_written;
    std::vector<Bytes> m_features;
    Clock::time_point m_streamStart;
    // Frames since m_streamStart, which gives the time of the next sample. It restarts with "H"
    // and "D", unlike m_framesSent, which numbers the frames and restarts only with a reset or
    // replug.
    uint64_t m_emitted = 0;
    uint32_t m_framesSent = 0;
};

// Every sensor that can be attached; the first `count` are, and the controls act on the
// selected one.
struct Bus {
    Bus() { reset(); }
    void reset()
    {
        // Resets the sensors beyond count too, so one attached later starts from the defaults.
        for (int i = 0; i < tavsim::kMaxSensors; ++i)
            sensors[size_t(i)].reset(i);
        count = tavsim::kDefaultSensors;
        selected = 0;
    }
    int openHandles() const
    {
        // Covers detached sensors as well, since lowering the count does not close their handles.
        // Each sensor is locked in turn, so the sum is not one snapshot while other threads open
        // or close.
        int open = 0;
        for (const SimulatedDevice &sensor : sensors)
            open += sensor.openHandles();
        return open;
    }

    std::array<SimulatedDevice, tavsim::kMaxSensors> sensors;
    // Atomic because these two are read without holding a sensor's mutex.
    std::atomic<int> count{tavsim::kDefaultSensors};
    std::atomic<int> selected{0};
};

Bus &bus()
{
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    static Bus simulated;
    return simulated;
}

// The sensor that handles and controls reach.
SimulatedDevice &device(const hid_device *handle = nullptr)
{
    // A handle leads to its own sensor whatever is selected; only calls without one follow the
    // selection.
    return bus().sensors[size_t(handle ? handle->sensor : bus().selected.load())];
}

// With TAVSIM_REPORT_AT_EXIT set, says at exit how many handles were left open.
struct ExitReport {
    ExitReport() { bus(); } // constructed first, so it is destroyed after this report
    ~ExitReport()
    {
        if (envFlag("TAVSIM_REPORT_AT_EXIT")) {
            std::printf("tavsim: open HID handles at exit: %d\n", bus().openHandles());
            std::fflush(stdout);
        }
    }
} g_exitReport;

std::string pathOf(int sensor)
{
    char path[16];
    std::snprintf(path, sizeof path, "%04x:%04x:00", tavsim::kSensorBus,
                  tavsim::sensorAddress(sensor));
    return path;
}

wchar_t *wideCopy(const std::string &text)
{
    // Allocated with calloc because hid_free_enumeration releases it with free; the extra zeroed
    // element ends the string. Characters are widened one by one, which suits ASCII text only.
    auto *out = static_cast<wchar_t *>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::copy(text.begin(), text.end(), out);
    return out;
}

int copyOut(const std::vector<Bytes> &list, int index, uint8_t *buffer, size_t capacity)
{
    if (index < 0 || size_t(index) >= list.size())
        return -1;
    const Bytes &bytes = list[size_t(index)];
    std::memcpy(buffer, bytes.data(), std::min(capacity, bytes.size()));
    // The full size, even when less was copied, so a caller can tell that its buffer was too
    // small.
    return int(bytes.size());
}

} // namespace

// C linkage gives the functions the plain names a hidapi client links against, and default
// visibility exports them even in a build that hides symbols.
#define TAVSIM_EXPORT extern "C" __attribute__((visibility("default")))

TAVSIM_EXPORT int hid_init(void)
{
    return 0;
}
TAVSIM_EXPORT int hid_exit(void)
{
    return 0;
}

// The first attached sensor that opens.
TAVSIM_EXPORT hid_device *hid_open(unsigned short vendor_id, unsigned short product_id,
                                   const wchar_t *)
{
    // Both numbers must match exactly; 0 is no wildcard here, unlike in hid_enumerate. The serial
    // number is ignored.
    if (vendor_id != kVendor || product_id != kProduct)
        return nullptr;
    for (int i = 0; i < bus().count; ++i)
        if (hid_device *handle = bus().sensors[size_t(i)].open())
            return handle;
    return nullptr;
}

TAVSIM_EXPORT hid_device *hid_open_path(const char *path)
{
    // A null path ends the loop before its first pass and gives a null handle.
    for (int i = 0; path && i < bus().count; ++i)
        if (pathOf(i) == path)
            return bus().sensors[size_t(i)].open();
    return nullptr;
}

TAVSIM_EXPORT hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    // Zero matches any vendor or product, as in hidapi.
    if ((vendor_id && vendor_id != kVendor) || (product_id && product_id != kProduct))
        return nullptr;
    hid_device_info *first = nullptr;
    // Points at the link to fill next, so the first entry needs no special case. Without a plugged
    // sensor, first stays null. A sensor set to refuse opening is still listed.
    hid_device_info **next = &first;
    for (int i = 0; i < bus().count; ++i) {
        if (!bus().sensors[size_t(i)].isPlugged())
            continue;
        // The zeroed memory leaves next null, which ends the list, and the fields not set below at
        // 0.
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(pathOf(i).c_str());
        info->vendor_id = kVendor;
        info->product_id = kProduct;
        info->serial_number = wideCopy(tavsim::sensorSerial(i));
        info->manufacturer_string = wideCopy("Velto Link");
        info->product_string = wideCopy("Tavolin Motion Sensor");
        info->bus_type = HID_API_BUS_USB;
        *next = info;
        next = &info->next;
    }
    return first;
}

TAVSIM_EXPORT void hid_free_enumeration(hid_device_info *list)
{
    while (list) {
        // Read before the entry is freed.
        hid_device_info *next = list->next;
        std::free(list->path);
        std::free(list->serial_number);
        std::free(list->manufacturer_string);
        std::free(list->product_string);
        std::free(list);
        list = next;
    }
}

TAVSIM_EXPORT void hid_close(hid_device *dev)
{
    // Needed for handles on an unplugged sensor too, as they count as open until closed.
    if (dev)
        device(dev).close(dev);
}

TAVSIM_EXPORT int hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    return dev ? device(dev).write(dev, data, length) : -1;
}

TAVSIM_EXPORT int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length)
{
    return dev ? device(dev).sendFeatureReport(dev, data, length) : -1;
}

TAVSIM_EXPORT int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length,
                                   int milliseconds)
{
    return dev ? device(dev).read(dev, data, length, milliseconds) : -1;
}

TAVSIM_EXPORT const wchar_t *hid_error(hid_device *dev)
{
    return device(dev).error(dev);
}

TAVSIM_EXPORT void tavsim_hid_reset(void)
{
    bus().reset();
}

TAVSIM_EXPORT void tavsim_hid_set_sensor_count(int count)
{
    // A detached sensor is no longer listed or opened, but handles already open on it go on
    // working.
    bus().count = tavsim::clampSensorCount(count);
}

TAVSIM_EXPORT void tavsim_hid_select(int sensor)
{
    // Limited by the sensors that exist, not by those attached, so a sensor can be set up before
    // it is attached.
    bus().selected = std::clamp(sensor, 0, tavsim::kMaxSensors - 1);
}

TAVSIM_EXPORT void tavsim_hid_set_open_fails(int fails)
{
    // Affects later opens only; handles already open keep working.
    device().with([&] { return device().openFails() = fails != 0; });
}

TAVSIM_EXPORT void tavsim_hid_set_never_answers(int never)
{
    device().with([&] { return device().neverAnswers() = never != 0; });
}

TAVSIM_EXPORT void tavsim_hid_set_garbage(int garbage)
{
    device().with([&] { return device().garbage() = garbage != 0; });
}

TAVSIM_EXPORT void tavsim_hid_set_config_answer(const uint8_t *data, size_t length)
{
    device().with([&] {
        // Queued byte for byte, without a check of its form. A length of 0 brings back the
        // sensor's own answer.
        device().answer().assign(data, data + length);
        return 0;
    });
}

TAVSIM_EXPORT void tavsim_hid_set_streaming(int streaming)
{
    // Decides what the next "H" does; a stream already running goes on.
    device().with([&] { return device().autoStream() = streaming != 0; });
}

TAVSIM_EXPORT void tavsim_hid_push_report(const uint8_t *data, size_t length)
{
    device().with([&] {
        device().reports().emplace_back(data, data + length);
        return 0;
    });
}

TAVSIM_EXPORT void tavsim_hid_push_stream(const uint8_t *data, size_t length)
{
    device().with([&] {
        // Joins the byte stream, so read adds the count byte. Frames that are due but not yet made
        // come after these bytes.
        device().stream().insert(device().stream().end(), data, data + length);
        return 0;
    });
}

TAVSIM_EXPORT void tavsim_hid_inject_garbage(size_t count)
{
    device().with([&] {
        // Gives 0x11 to 0x1F, never the frame start 0x10.
        for (size_t i = 0; i < count; ++i)
            device().stream().push_back(uint8_t(device().random()() % 0x0f + 0x11));
        return 0;
    });
}

TAVSIM_EXPORT void tavsim_hid_fail_reads(int count)
{
    // Replaces what is left of an earlier count: after 3, the next three reads return -1 and the
    // fourth works again. A read already blocked wakes and uses up one of them.
    device().with([&] { return device().failReads() = count; });
}

TAVSIM_EXPORT void tavsim_hid_unplug(void)
{
    // Not wrapped in with(), since unplug and replug take the lock themselves.
    device().unplug();
}

TAVSIM_EXPORT void tavsim_hid_replug(void)
{
    device().replug();
}

TAVSIM_EXPORT void tavsim_hid_set_error_null(int null_error)
{
    device().with([&] { return device().errorNull() = null_error != 0; });
}

TAVSIM_EXPORT int tavsim_hid_open_handles(void)
{
    return bus().openHandles();
}

TAVSIM_EXPORT int tavsim_hid_written_count(void)
{
    return device().with([] { return int(device().written().size()); });
}

TAVSIM_EXPORT int tavsim_hid_written(int index, uint8_t *buffer, size_t capacity)
{
    // Index 0 is the oldest report since the last reset; an index outside the log gives -1.
    return device().with([&] { return copyOut(device().written(), index, buffer, capacity); });
}

TAVSIM_EXPORT int tavsim_hid_feature_count(void)
{
    return device().with([] { return int(device().features().size()); });
}

TAVSIM_EXPORT int tavsim_hid_feature(int index, uint8_t *buffer, size_t capacity)
{
    return device().with([&] { return copyOut(device().features(), index, buffer, capacity); });
}

TAVSIM_EXPORT uint32_t tavsim_hid_frames_sent(void)
{
    // Grows only when frames are made, on a read or an "I" command, not while the stream runs
    // unread.
    return device().with([] { return device().framesSent(); });
}
