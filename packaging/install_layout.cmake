# Where installed files go, relative to the install prefix. Included before src/, whose program
# finds its own libraries (the window, the simulated devices of --demo) relative to its own
# executable, and used by packaging/.
include(GNUInstallDirs)
set(TAVOLIN_INSTALL_PRIVATE_LIBRARY_DIR "${CMAKE_INSTALL_LIBDIR}/tavolin")
file(RELATIVE_PATH TAVOLIN_PRIVATE_LIBRARY_DIR_FROM_BIN_DIR
  "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/tavolin")
