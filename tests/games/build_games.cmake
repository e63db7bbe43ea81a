# Builds the example games of examples/<game>/ as a game developer would:
# the SDK installed into a prefix, each game's source fetched from Debian's
# source packages (scripts/fetch-game-source.sh, cached per version), its
# CMake project configured against the SDK and built: the bundle and the
# plain program. Run by the Games.Build test (cmake -P) before games_test.cc.
#
# -DORVAN_SOURCE=<launcher tree> -DORVAN_BUILD=<its build> -DWORK=<folder>
# -DGENERATOR=<CMake generator> -DGAMES=<game;game...> [-DBUILD_TYPE=<type>]
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}/sdk")
run("Installing the SDK" ${CMAKE_COMMAND} --install "${ORVAN_BUILD}" --component sdk --prefix "${WORK}/sdk")
foreach(game IN LISTS GAMES)
  execute_process(COMMAND bash "${ORVAN_SOURCE}/scripts/fetch-game-source.sh" ${game}
    RESULT_VARIABLE rc OUTPUT_VARIABLE tree ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Fetching the source of ${game} from Debian failed:\n${err}")
  endif()
  string(TOUPPER ${game} upper)
  run("Configuring ${game}" ${CMAKE_COMMAND} -S "${ORVAN_SOURCE}/examples/${game}" -B "${WORK}/${game}"
    -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${WORK}/sdk" "-D${upper}_SOURCE_DIR=${tree}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
  run("Building ${game}" ${CMAKE_COMMAND} --build "${WORK}/${game}" -j2)
  message(STATUS "${game}: ${tree}")
endforeach()
