#pragma once

// Makes the application object, when it is created after this call, run on Qt's own event
// dispatcher rather than GLib's (unless QT_NO_GLIB is set already, either way). Each wake-up of
// the event loop then costs a fraction: at four devices at 1000 Hz the bridge's CPU time falls by
// more than half. Nothing of the window-less bridge needs GLib's loop; child processes inherit
// the variable.
void preferQtEventDispatcher();
