#pragma once

// Controls of the simulated HID Tavolin sensors (libtavolin_sim_hidapi), for tests and demos.
// Two sensors are attached unless told otherwise; every control below acts on the selected one
// (the first unless tavsim_hid_select chose another), except reset, the sensor count and the
// count of open handles, which concern them all.
// The library also reads, once at first use: TAVSIM_SEED (motion seed of the first sensor, the
// next ones take the following seeds), TAVSIM_HID_OPEN_FAILS=1, TAVSIM_HID_NEVER_ANSWERS=1,
// TAVSIM_HID_GARBAGE=1 (noise between frames), TAVSIM_REPORT_AT_EXIT=1 (prints the handles left
// open when the process ends).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Back to freshly plugged sensors, the default count and the first selected (closes nothing that
// is open; clears faults and logs).
void tavsim_hid_reset(void);
// How many sensors are attached (0 to 4).
void tavsim_hid_set_sensor_count(int count);
// Which sensor (from 0) the controls act on.
void tavsim_hid_select(int sensor);
// hid_open finds no device.
void tavsim_hid_set_open_fails(int fails);
// The device ignores the read-configuration command.
void tavsim_hid_set_never_answers(int never);
// The device answers the read-configuration command with these bytes instead of its own 16
// (a length of 0 restores its own answer).
void tavsim_hid_set_config_answer(const uint8_t *data, size_t length);
// Noise bytes (0x40..0x4F, the answer's first byte among them) now and then between frames, as
// TAVSIM_HID_GARBAGE=1 does.
void tavsim_hid_set_garbage(int garbage);
// Whether the device streams samples by itself after its start commands (default 1).
void tavsim_hid_set_streaming(int streaming);
// Queues one input report, returned as it is by a later read before any streamed data.
void tavsim_hid_push_report(const uint8_t *data, size_t length);
// Appends bytes to the streamed data, behind what is waiting to be read.
void tavsim_hid_push_stream(const uint8_t *data, size_t length);
// Inserts `count` bytes of noise into the streamed data.
void tavsim_hid_inject_garbage(size_t count);
// The next `count` reads fail.
void tavsim_hid_fail_reads(int count);
// Unplugs the device: hid_open finds nothing, and every read and write on a handle fails.
void tavsim_hid_unplug(void);
// Plugs the device in again as a new one: hid_open finds it, with its default configuration,
// streaming after its start commands. Handles opened before stay dead; close them.
void tavsim_hid_replug(void);
// hid_error gives NULL instead of a text.
void tavsim_hid_set_error_null(int null_error);
// Handles opened and not closed, on every sensor.
int tavsim_hid_open_handles(void);
// Output reports written so far, and a copy of the i-th (its length, or -1).
int tavsim_hid_written_count(void);
int tavsim_hid_written(int index, uint8_t *buffer, size_t capacity);
// Feature reports sent so far, and a copy of the i-th.
int tavsim_hid_feature_count(void);
int tavsim_hid_feature(int index, uint8_t *buffer, size_t capacity);
// Frames streamed since the device was last plugged in.
uint32_t tavsim_hid_frames_sent(void);

#ifdef __cplusplus
}
#endif
