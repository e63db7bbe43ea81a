# The portable parts of orvan_add_bundle: the libraries a bundle carries in
# Contents/Frameworks when the build is a portable one (ORVAN_PORTABLE, set by
# cmake/OrvanPortableToolchain.cmake), and the check that the built bundle
# needs nothing newer than the glibc it was built against.
#
#   ORVAN_PORTABLE_FRAMEWORKS  a folder of libraries every portable bundle
#                              carries, each with <file>.copyright beside it
#                              (scripts/portable-frameworks.sh makes it)
#
# What a portable bundle never carries, because it must match the player's
# system: the C library and its loader (libc, libm, libdl, libpthread, librt,
# ld-linux), the GPU drivers and their loaders (libGL, libEGL, libvulkan,
# libdrm, libgbm), the display and sound servers' client libraries (libX11
# and its kin, libwayland-*, libxkbcommon, libasound, libpulse) and D-Bus and
# udev. SDL opens those itself when the game runs, so their absence on a
# headless system is no error.
include_guard(GLOBAL)

set(ORVAN_PORTABLE_FRAMEWORKS "" CACHE PATH
    "Folder of the libraries a portable bundle carries (scripts/portable-frameworks.sh)")

# The glibc version of the root a portable build compiles against, e.g. 2.31.
function(_orvan_portable_glibc out)
  file(STRINGS "${CMAKE_SYSROOT}/usr/include/features.h" lines REGEX "^#define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+")
  string(REGEX MATCH "__GLIBC__[ \t]+([0-9]+)" major "${lines}")
  set(major ${CMAKE_MATCH_1})
  string(REGEX MATCH "__GLIBC_MINOR__[ \t]+([0-9]+)" minor "${lines}")
  set(minor ${CMAKE_MATCH_1})
  if(major STREQUAL "" OR minor STREQUAL "")
    message(FATAL_ERROR "ORVAN_PORTABLE: cannot read the glibc version from ${CMAKE_SYSROOT}/usr/include/features.h")
  endif()
  set(${out} ${major}.${minor} PARENT_SCOPE)
endfunction()

# Sets files_var to the files bundle `name` carries in Contents/Frameworks
# (libraries and their copyright files) and conf_var to the lines
# orvan-bundle.conf gets for them; both empty in a build that is not portable.
function(_orvan_portable_frameworks name extra files_var conf_var)
  set(${files_var} "" PARENT_SCOPE)
  set(${conf_var} "" PARENT_SCOPE)
  if(NOT ORVAN_PORTABLE)
    return()
  endif()
  if(NOT IS_DIRECTORY "${ORVAN_PORTABLE_FRAMEWORKS}")
    message(FATAL_ERROR "orvan_add_bundle(NAME ${name}): a portable build needs ORVAN_PORTABLE_FRAMEWORKS, the folder of the libraries it carries (scripts/portable-frameworks.sh), got '${ORVAN_PORTABLE_FRAMEWORKS}'")
  endif()
  file(GLOB libraries LIST_DIRECTORIES false "${ORVAN_PORTABLE_FRAMEWORKS}/*.so.*")
  list(FILTER libraries EXCLUDE REGEX "\\.copyright$")
  foreach(item IN LISTS extra)
    get_filename_component(item ${item} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${item} OR IS_DIRECTORY ${item})
      message(FATAL_ERROR "orvan_add_bundle(NAME ${name}): FRAMEWORKS file ${item} does not exist")
    endif()
    list(APPEND libraries ${item})
  endforeach()
  set(files "")
  set(names "")
  foreach(library IN LISTS libraries)
    get_filename_component(file ${library} NAME)
    if(NOT file MATCHES "^[A-Za-z0-9][A-Za-z0-9._+-]*$")
      message(FATAL_ERROR "orvan_add_bundle(NAME ${name}): the library name '${file}' is not a plain file name")
    endif()
    if(file IN_LIST names)
      message(FATAL_ERROR "orvan_add_bundle(NAME ${name}): two libraries named ${file} in Contents/Frameworks")
    endif()
    list(APPEND names ${file})
    list(APPEND files ${library})
    if(EXISTS ${library}.copyright)
      list(APPEND files ${library}.copyright)
    else()
      message(WARNING "orvan_add_bundle(NAME ${name}): ${library} has no ${file}.copyright beside it; the bundle carries the library without its licence")
    endif()
  endforeach()
  _orvan_portable_glibc(glibc)
  list(JOIN names " " names_line)
  set(${files_var} "${files}" PARENT_SCOPE)
  set(${conf_var} "glibc=${glibc}\narch=${CMAKE_SYSTEM_PROCESSOR}\nframeworks=${names_line}\n" PARENT_SCOPE)
endfunction()

# The command that checks a built portable bundle (cmake/OrvanPortableCheck.cmake).
function(_orvan_portable_check_command app out)
  set(${out} "" PARENT_SCOPE)
  if(NOT ORVAN_PORTABLE)
    return()
  endif()
  find_program(ORVAN_OBJDUMP NAMES objdump REQUIRED)
  _orvan_portable_glibc(glibc)
  set(${out} COMMAND ${CMAKE_COMMAND} -DAPP=${app} -DGLIBC=${glibc} -DOBJDUMP=${ORVAN_OBJDUMP}
    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/OrvanPortableCheck.cmake PARENT_SCOPE)
endfunction()
