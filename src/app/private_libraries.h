#pragma once

#include <QString>

// The program's own shared libraries (the window, the simulated devices of --demo) are found
// relative to the executable: in lib/ beside it in a build tree, otherwise where the install puts
// them. Works before the application object exists.
QString privateLibraryPath(const QString &fileName);
