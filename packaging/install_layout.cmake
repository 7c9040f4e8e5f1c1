# Where installed files go, relative to the install prefix. Included before src/, whose program
# finds the simulated devices of --demo relative to its own executable, and used by packaging/.
include(GNUInstallDirs)
set(TAVOLIN_INSTALL_SIM_DIR "${CMAKE_INSTALL_LIBDIR}/tavolin")
file(RELATIVE_PATH TAVOLIN_SIM_DIR_FROM_BIN_DIR
  "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/tavolin")
