# The Flatpak of a game bundle, made with Flatpak's own build commands.
#
# orvan_add_flatpak(<Game> [RUNTIME <name>] [RUNTIME_VERSION <branch>] [SDK <name>]
#                   [BRANCH <branch>] [REPO <dir>] [OUTPUT_DIR <dir>]
#                   [FINISH_ARGS <flatpak build-finish argument>...])
#
#   <Game> is the NAME of an orvan_add_bundle call (without NO_INSTALL); the
#   Flatpak's application ID is the bundle's ID. The target <Game>_flatpak
#   stages the bundle under /app as `cmake --install --prefix /app` puts it:
#     /app/<Game>.app                 the bundle (no uninstall list: in a
#                                     Flatpak `<Game> -Uninstall` tells the
#                                     player `flatpak uninstall <ID>`)
#     /app/bin/<Game>                 the command Flatpak runs
#     /app/share/applications/<ID>.desktop, icons/hicolor/..., metainfo/,
#     mime/packages/                  exported to the desktop by Flatpak
#   then writes the sandbox's permissions (`flatpak build-finish`), exports
#   the app into the OSTree repository REPO (default
#   <build>/packages/flatpak-repo; `flatpak remote-add --no-gpg-verify` it,
#   or publish it) and writes <OUTPUT_DIR>/<Game>.flatpak, a single-file
#   bundle for `flatpak install <Game>.flatpak`.
#
#   RUNTIME and RUNTIME_VERSION name the runtime the game runs on (default
#   org.freedesktop.Platform 23.08) and SDK its SDK (default
#   org.freedesktop.Sdk); they must be installed where the game is. The
#   launcher needs from it the C library and libSDL-1.2.so.0 (or the bundle
#   carries SDL in Contents/Frameworks), and uses libpng, libunwind and
#   libX11 when they are there. BRANCH is the app's branch (default stable).
#
#   FINISH_ARGS replaces the default permissions, which are what a game needs:
#     --socket=x11 --share=ipc        a window (ipc: X11's shared memory)
#     --device=dri                    the GPU
#     --socket=pulseaudio             sound
#     --persist=Library               the user folder (~/Library/...: the log,
#                                     preferences, saves and crash reports) kept
#                                     in ~/.var/app/<ID>/Library; without it the
#                                     sandbox's home is emptied at each start,
#                                     and the log says so
#   Two starts of the game meet in $XDG_RUNTIME_DIR/app/<ID>, which Flatpak
#   shares between the app's instances without being asked.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/OrvanInstaller.cmake)  # _orvan_shipped_bundle

set(ORVAN_FLATPAK_FINISH_ARGS
  --socket=x11 --share=ipc --device=dri --socket=pulseaudio --persist=Library)

function(orvan_add_flatpak name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "RUNTIME;RUNTIME_VERSION;SDK;BRANCH;REPO;OUTPUT_DIR" "FINISH_ARGS")
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvan_add_flatpak(${name}): unknown arguments: ${F_UNPARSED_ARGUMENTS}")
  endif()
  _orvan_shipped_bundle(${name} orvan_add_flatpak)
  foreach(pair RUNTIME=org.freedesktop.Platform RUNTIME_VERSION=23.08 SDK=org.freedesktop.Sdk BRANCH=stable)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    if(NOT F_${key})
      set(F_${key} ${value})
    endif()
  endforeach()
  if(NOT F_OUTPUT_DIR)
    set(F_OUTPUT_DIR ${CMAKE_BINARY_DIR}/packages)
  endif()
  if(NOT F_REPO)
    set(F_REPO ${F_OUTPUT_DIR}/flatpak-repo)
  endif()
  if(NOT DEFINED F_FINISH_ARGS)
    set(F_FINISH_ARGS ${ORVAN_FLATPAK_FINISH_ARGS})
  endif()
  set(finish "")
  foreach(arg IN LISTS F_FINISH_ARGS)
    list(APPEND finish --finish-arg ${arg})
  endforeach()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(arch x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(arch aarch64)
  else()
    set(arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()

  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-flatpak)
  set(file ${F_OUTPUT_DIR}/${name}.flatpak)
  add_custom_target(${name}_flatpak
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}/stage ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}/stage ${F_OUTPUT_DIR}
    # The installer's layout under /app: the bundle right under the prefix,
    # no uninstall list.
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${work}/stage ORVAN_PACKAGING=run
            ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component ${ORVAN_COMPONENT} --prefix /app
    COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/orvan-flatpak.sh
            --id ${ORVAN_ID} --command ${name}
            --runtime ${F_RUNTIME}/${arch}/${F_RUNTIME_VERSION} --sdk ${F_SDK}/${arch}/${F_RUNTIME_VERSION}
            --branch ${F_BRANCH} --repo ${F_REPO} --work ${work}/build --bundle ${file}
            ${finish} ${work}/stage/app
    BYPRODUCTS ${file}
    COMMENT "Flatpak ${name}.flatpak (${ORVAN_ID}, on ${F_RUNTIME}//${F_RUNTIME_VERSION})"
    VERBATIM)
  add_dependencies(${name}_flatpak ${name}_bundle)
  set_target_properties(${name}_flatpak PROPERTIES ORVAN_FILE ${file} ORVAN_REPO ${F_REPO}
    ORVAN_ID ${ORVAN_ID} ORVAN_BRANCH ${F_BRANCH})
endfunction()
