# For the examples built from Debian's source packages (gemdropx/,
# icebreaker/): the unpacked source tree of a package, in the cache variable
# <PACKAGE>_SOURCE_DIR. Given on the command line, that tree is used as it
# is; else scripts/fetch-game-source.sh fetches it once (cached per version)
# and the variable remembers it.
function(debian_game_source package)
  string(TOUPPER ${package} upper)
  set(var ${upper}_SOURCE_DIR)
  set(${var} "" CACHE PATH "The unpacked ${package} source (empty: fetch it from Debian)")
  if(NOT ${var})
    execute_process(
      COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/fetch-game-source.sh ${package}
      OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${package}: fetching its source from Debian failed (see above)")
    endif()
    set(${var} ${fetched} CACHE PATH "The unpacked ${package} source (empty: fetch it from Debian)" FORCE)
  endif()
endfunction()
