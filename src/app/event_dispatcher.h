#pragma once

// Makes the application object, when it is created after this call, run on Qt's own event
// dispatcher rather than GLib's (unless QT_NO_GLIB is set already, either way). Each wake-up of
// the event loop then costs a fraction: at four devices at 1000 Hz the bridge's CPU time falls by
// more than half. Neither the bridge nor the window needs GLib's loop: the window shows Qt's own
// file dialog, never GTK's, which would run on GLib's loop alone and stop the samples while it is
// open. Input methods and accessibility speak D-Bus, which Qt's loop serves. Child processes
// inherit the variable.
void preferQtEventDispatcher();
