#pragma once

// Controls of the simulated USB bus (libtavolin_sim_usb), for tests and demos. By default the
// bus holds a root hub, two Tavolin sensors and a keyboard that cannot be opened. The sensors sit
// where the hidapi stand-in puts them (sim_bus.h).

#ifdef __cplusplus
extern "C" {
#endif

// Back to the default bus (counters of live allocations are kept).
void tavsim_usb_reset(void);
// libusb_get_device_list fails.
void tavsim_usb_set_list_fails(int fails);
// libusb_init fails.
void tavsim_usb_set_init_fails(int fails);
// How many Tavolin sensors are attached (0 to 4).
void tavsim_usb_set_tavolin_count(int count);
// The sensors' product string; NULL gives iProduct 0.
void tavsim_usb_set_tavolin_product(const char *product);
// Whether the sensors can be opened to read their strings.
void tavsim_usb_set_tavolin_openable(int openable);
// Device lists not freed, plus handles not closed, plus initialisations not ended by exit.
int tavsim_usb_live_allocations(void);

#ifdef __cplusplus
}
#endif
