#pragma once

#include <QtGlobal>

// Raises the process's soft limit on open descriptors to its hard limit, so that the data
// server's own connection limit, not a desktop's default of 1024, is what bounds it. Returns the
// soft limit now in force.
qint64 raiseOpenFileLimit();
