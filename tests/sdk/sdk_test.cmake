# What a game developer does with the launcher, run as a test (cmake -P):
#
#   MODE=package  installs the SDK into a prefix with blanks, moves it, builds
#                 examples/hello and the C and C++ engines of tests/sdk/game
#                 against it (and the C engine once more with pkg-config's
#                 flags), and runs them headless.
#   MODE=subdir   builds tests/sdk/game with the launcher's source tree added
#                 from outside the game's tree, with the game's own build type
#                 and warnings, and runs its games.
#
# -DORVAN_SOURCE=<launcher tree> -DORVAN_BUILD=<its build> -DWORK=<scratch>
# -DGENERATOR=<CMake generator> -DMODE=package|subdir
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The game's project lives outside the launcher's tree, as a developer's does.
file(COPY "${ORVAN_SOURCE}/tests/sdk/game" DESTINATION "${WORK}")
file(READ "${ORVAN_SOURCE}/engine/orvan_launcher.h" header)
string(REGEX MATCH "VERSION_MAJOR ([0-9]+)" _ "${header}")
set(version "${CMAKE_MATCH_1}")
string(REGEX MATCH "VERSION_MINOR ([0-9]+)" _ "${header}")
string(APPEND version ".${CMAKE_MATCH_1}")
string(REGEX MATCH "VERSION_PATCH ([0-9]+)" _ "${header}")
string(APPEND version ".${CMAKE_MATCH_1}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

function(build source binary)
  run(${CMAKE_COMMAND} -S "${source}" -B "${binary}" -G "${GENERATOR}" ${ARGN})
  run(${CMAKE_COMMAND} --build "${binary}" -j2)
endfunction()

# A player's machine: its own home, preferences and no display.
set(ENV{HOME} "${WORK}/home")
set(ENV{XDG_CONFIG_HOME} "${WORK}/home/.config")
set(ENV{ORVAN_SHARED_PREFS_DIR} "${WORK}/shared")
set(ENV{ORVAN_DIALOG} none)
set(ENV{SDL_VIDEODRIVER} dummy)
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
file(MAKE_DIRECTORY "${WORK}/home")

# Runs a game, which must end with the status the plain program would:
# play_status's first argument, 0 for play.
function(play_status status app name)
  execute_process(COMMAND "${app}/Contents/MacOS/${name}" ${ARGN} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL status OR NOT err STREQUAL "")
    message(FATAL_ERROR "${name} ${ARGN}: exit ${rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(play app name)
  play_status(0 "${app}" "${name}" ${ARGN})
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_in file text)
  set(path "$ENV{HOME}/Library/Application Support/Brambleford/${file}")
  file(READ "${path}" content)
  string(FIND "${content}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${path} lacks '${text}':\n${content}")
  endif()
endfunction()

# Both engines of tests/sdk/game, started twice: the second start counts 2.
function(play_game_project binary)
  foreach(start 1 2)
    play("${binary}/CGame.app" CGame)
    play("${binary}/CppGame.app" CppGame)
    expect_in("C Game/CGame.txt" "[c] start ${start} stored 1 hex C0DE in C Game on ${version}\n")
    expect_in("Cpp Game/CppGame.txt" "[cpp] start ${start} stored 1 items 3 b file z.dat on ${version}\n")
  endforeach()
  expect_in("C Game/CGame.txt" "[InitLog] Orvan launcher ${version}\n")
  # The ported game: its main's end and its exit() end the cycle, its
  # handler runs before the media layer stops, its output is kept.
  play("${binary}/PortedGame.app" PortedGame)
  expect_in("PortedGame/PortedGame.txt" "[port] The game's main returned 0\n")
  expect_in("PortedGame/PortedGame.out.txt" "[ported] hello from 1 arguments\n[ported] bye, video 1\n")
  play_status(2 "${binary}/PortedGame.app" PortedGame bad)
  expect_in("PortedGame/PortedGame.txt" "[port] The game called exit(2): the cycle ends\n")
  expect_in("PortedGame/PortedGame.out.txt" "[ported] bad argument\n[ported] bye, video 1\n")
endfunction()

if(MODE STREQUAL "package")
  set(prefix "${WORK}/sdk prefix")
  run(${CMAKE_COMMAND} --install "${ORVAN_BUILD}" --component sdk --prefix "${prefix}")
  # Nothing in the package may name the folder it was installed into.
  file(RENAME "${prefix}" "${WORK}/moved sdk")
  set(prefix "${WORK}/moved sdk")

  build("${ORVAN_SOURCE}/examples/hello" "${WORK}/hello" "-DCMAKE_PREFIX_PATH=${prefix}")
  play("${WORK}/hello/HelloOrvan.app" HelloOrvan -frames 10)
  play("${WORK}/hello/HelloOrvan.app" HelloOrvan -frames 10 level1)
  expect_in("Hello Orvan/HelloOrvan.txt" "[hello] start 2 on launcher ${version}\n")
  expect_in("Hello Orvan/HelloOrvan.prev.txt" "[hello] start 1 on launcher ${version}\n")
  play("${WORK}/hello/HelloOrvan.app" HelloOrvan --version -frames 10)
  if(NOT out STREQUAL "Orvan launcher ${version}\n")
    message(FATAL_ERROR "--version printed '${out}'")
  endif()
  expect_in("Hello Orvan/HelloOrvan.txt" "[hello] start 2 on")  # not started again

  build("${WORK}/game" "${WORK}/game-build" "-DCMAKE_PREFIX_PATH=${prefix}")
  play_game_project("${WORK}/game-build")

  # Without CMake: the C engine again, built with pkg-config's flags.
  set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
  execute_process(COMMAND pkg-config --cflags --libs orvan-launcher OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(cc -shared -fPIC -std=c11 -Wall -Wextra -Wpedantic -Werror "${WORK}/game/c_engine.c" ${flags}
    -o "${WORK}/game-build/CGame.app/Contents/Resources/zizuzo.so")
  play("${WORK}/game-build/CGame.app" CGame)
  expect_in("C Game/CGame.txt" "[c] start 3 stored 1 hex C0DE")
  # The ported game too, with the porting kit's flags.
  execute_process(COMMAND pkg-config --cflags --libs orvan-port sdl OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(c++ -shared -std=c++17 -Wall -Wextra -Werror "${WORK}/game/ported_game.cc" ${flags}
    -o "${WORK}/game-build/PortedGame.app/Contents/Resources/zizuzo.so")
  play_status(2 "${WORK}/game-build/PortedGame.app" PortedGame bad)
  expect_in("PortedGame/PortedGame.out.txt" "[ported] bad argument\n[ported] bye, video 1\n")
elseif(MODE STREQUAL "subdir")
  build("${WORK}/game" "${WORK}/game-build" "-DORVAN_TREE=${ORVAN_SOURCE}")
  play_game_project("${WORK}/game-build")
else()
  message(FATAL_ERROR "MODE must be package or subdir")
endif()
file(REMOVE_RECURSE "${WORK}")
