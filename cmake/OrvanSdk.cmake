# The engine SDK, installed on request:
#   cmake --install build --component sdk [--prefix P]
#
# puts down, under P (any folder, blanks allowed; nothing in it names P, so
# the tree can be moved or packaged):
#   P/include/orvan/                         orvan_engine.h, orvan_launcher.h, util/*.h,
#                                            orvan_port.h (the porting kit)
#   P/lib/orvan/liborvan_port.a              the porting kit (orvan_add_engine MAIN)
#   P/share/pkgconfig/                       orvan-launcher.pc, orvan-port.pc
#   P/share/OrvanLauncher/scripts/symbolize.sh  crash report addresses to names
#                                            (needs eu-addr2line, from elfutils)
#   P/libexec/orvan/orvan-launcher           the launcher, for bundles
#   P/share/OrvanLauncher/cmake/             the package: find_package(OrvanLauncher)
#   P/share/OrvanLauncher/packaging/         the desktop entry template and icon (SVG, and
#                                            the PNG a window carries)
# The package gives orvan_add_engine, orvan_add_bundle and the imported
# targets OrvanLauncher::launcher, OrvanLauncher::sdk (the headers) and
# OrvanLauncher::port (the porting kit).
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(orvan_sdk_cmake_dir share/OrvanLauncher/cmake)

install(FILES engine/orvan_engine.h engine/orvan_launcher.h engine/orvan_port.h
  engine/orvan_port_main.h
  DESTINATION include/orvan COMPONENT sdk EXCLUDE_FROM_ALL)
install(FILES util/filename.h util/stringlist.h
  DESTINATION include/orvan/util COMPONENT sdk EXCLUDE_FROM_ALL)
install(TARGETS orvan-launcher orvan_sdk orvan_port EXPORT OrvanLauncherTargets
  RUNTIME DESTINATION libexec/orvan COMPONENT sdk EXCLUDE_FROM_ALL
  ARCHIVE DESTINATION lib/orvan COMPONENT sdk EXCLUDE_FROM_ALL)
# Turns a crash report's addresses into function names and lines; needs
# eu-addr2line from elfutils.
install(PROGRAMS scripts/symbolize.sh
  DESTINATION share/OrvanLauncher/scripts COMPONENT sdk EXCLUDE_FROM_ALL)
install(EXPORT OrvanLauncherTargets NAMESPACE OrvanLauncher::
  DESTINATION ${orvan_sdk_cmake_dir} COMPONENT sdk EXCLUDE_FROM_ALL)
install(FILES cmake/OrvanBundle.cmake cmake/OrvanInstallBundle.cmake cmake/OrvanAppStream.cmake
  cmake/OrvanInstaller.cmake cmake/OrvanDeb.cmake cmake/OrvanFlatpak.cmake cmake/OrvanPortable.cmake
  cmake/OrvanPortableCheck.cmake cmake/OrvanPortableToolchain.cmake
  DESTINATION ${orvan_sdk_cmake_dir} COMPONENT sdk EXCLUDE_FROM_ALL)
install(FILES packaging/orvan-game.desktop.in packaging/orvan-game.svg packaging/orvan-game.png packaging/orvan-installer.sh.in
  packaging/orvan-flatpak.sh
  DESTINATION share/OrvanLauncher/packaging COMPONENT sdk EXCLUDE_FROM_ALL)

configure_package_config_file(cmake/OrvanLauncherConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvanLauncherConfig.cmake
  INSTALL_DESTINATION ${orvan_sdk_cmake_dir})
# 0.x: a new minor version may change what engines see.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvanLauncherConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvanLauncherConfig.cmake
  ${PROJECT_BINARY_DIR}/OrvanLauncherConfigVersion.cmake
  DESTINATION ${orvan_sdk_cmake_dir} COMPONENT sdk EXCLUDE_FROM_ALL)

# For engines built without CMake:
#   cc -shared -fPIC game.c $(pkg-config --cflags --libs orvan-launcher) -o zizuzo.so
# with PKG_CONFIG_PATH=P/share/pkgconfig for a prefix pkg-config does not search.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/orvan-launcher.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
includedir=${prefix}/include/orvan
launcher=${prefix}/libexec/orvan/orvan-launcher

Name: orvan-launcher
Description: Engine SDK of the Orvan launcher: headers and the link flags of an engine module
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
Libs: -Wl,-Bsymbolic -Wl,-z,now
]=])
install(FILES ${PROJECT_BINARY_DIR}/orvan-launcher.pc
  DESTINATION share/pkgconfig COMPONENT sdk EXCLUDE_FROM_ALL)

# The porting kit without CMake: the game's sources compiled with
# $(pkg-config --cflags orvan-port) and the module linked with
# $(pkg-config --libs orvan-port); the module then answers the executable's
# name and asks for no restart. (Paths go in -I and -L only: pkg-config
# escapes the blanks of a prefix there and nowhere else.)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/orvan-port.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
includedir=${prefix}/include/orvan
libdir=${prefix}/lib/orvan

Name: orvan-port
Description: Porting kit of the Orvan launcher: a game with its own main as an engine module
Version: @PROJECT_VERSION@
Requires: orvan-launcher
Cflags: -fPIC -Dmain=orvan_game_main -DORVAN_PORT_MAIN=1 -include orvan_port_main.h -I${includedir}
Libs: -L${libdir} -Wl,--whole-archive -lorvan_port -Wl,--no-whole-archive -Wl,--wrap=exit,--wrap=atexit,--wrap=on_exit -Wl,--wrap=SDL_Init,--wrap=SDL_InitSubSystem,--wrap=SDL_Quit,--wrap=SDL_QuitSubSystem -Wl,--wrap=signal,--wrap=sigaction,--wrap=bsd_signal,--wrap=sysv_signal,--wrap=__sysv_signal -Wl,--wrap=sigprocmask,--wrap=pthread_sigmask -Wl,--wrap=fopen,--wrap=fopen64,--wrap=freopen,--wrap=open,--wrap=open64,--wrap=creat,--wrap=opendir -Wl,--wrap=mkdir,--wrap=rmdir,--wrap=stat,--wrap=lstat,--wrap=access,--wrap=unlink,--wrap=remove,--wrap=rename -Wl,--wrap=getenv,--wrap=getpwuid,--wrap=getpwuid_r
]=])
install(FILES ${PROJECT_BINARY_DIR}/orvan-port.pc
  DESTINATION share/pkgconfig COMPONENT sdk EXCLUDE_FROM_ALL)
