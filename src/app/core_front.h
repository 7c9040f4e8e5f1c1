#pragma once

#include "app/devices_front.h"
#include "app/recorder_front.h"
#include "app/server_front.h"

class AppContext;

// What the window sees of the core and asks of it, on the window's thread: the devices, the
// data server and the recorder.
class CoreFront
{
public:
    explicit CoreFront(AppContext &context);

    DevicesFront &devices() { return m_devices; }
    ServerFront &server() { return m_server; }
    RecorderFront &recorder() { return m_recorder; }

private:
    DevicesFront m_devices;
    ServerFront m_server;
    RecorderFront m_recorder;
};
