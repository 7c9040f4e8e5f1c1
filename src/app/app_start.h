#pragma once

#include "app/app_context.h"
#include "app/command_line.h"

#include <memory>

// What the window and the window-less bridge do alike as they start.

// The organisation, name and version that settings, folders and --version use.
void setAppIdentity();

// Starts the application context for `line` and prints the data server's address; the core on a
// thread of its own when `ownThread` (the window's arrangement).
std::unique_ptr<AppContext> startAppContext(const CommandLine &line, bool ownThread = false);
