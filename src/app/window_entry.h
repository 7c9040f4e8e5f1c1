#pragma once

#include "app/command_line.h"

// The window's entry point, exported by the window's library, which the executable loads only
// when a window is asked for: the window-less bridge then never loads Qt's GUI libraries.
// Creates the application object, starts the context and shows the window until it closes;
// returns the exit status.
extern "C" int tavolinRunWindow(int argc, char *argv[], const CommandLine *line);
using TavolinRunWindow = decltype(&tavolinRunWindow);
