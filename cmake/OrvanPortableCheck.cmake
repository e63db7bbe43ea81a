# Checks a built portable bundle: cmake -DAPP=<Game.app> -DGLIBC=<2.31>
# -DOBJDUMP=<objdump> -P OrvanPortableCheck.cmake
#
# Every program and library in it needs no glibc symbol version newer than
# GLIBC, and every library it names is either carried in Contents/Frameworks
# or one the player's system brings (the C library, the display, sound and
# GPU libraries: OrvanPortable.cmake says why). A bundle that would fail on
# the oldest system it claims fails to build instead, naming the file.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(system_libraries
  "^(libc|libm|libdl|libpthread|librt|libresolv|libutil)\\.so\\.[0-9]+$"
  "^ld-linux(-x86-64|-aarch64)?\\.so\\.[0-9]+$"
  "^lib(X11|Xext|Xcursor|Xi|Xfixes|Xrandr|Xss|Xxf86vm|xkbcommon|wayland-[a-z]+|GL|EGL|GLX|OpenGL|vulkan|drm|gbm|asound|pulse|dbus-1|udev)\\.so\\.[0-9]+$"
  # Present on every Debian system (priority required).
  "^(liblzma|libz|libgcc_s)\\.so\\.[0-9]+$")
file(GLOB frameworks RELATIVE "${APP}/Contents/Frameworks" "${APP}/Contents/Frameworks/*.so.*")
list(FILTER frameworks EXCLUDE REGEX "\\.copyright$")
file(GLOB programs "${APP}/Contents/MacOS/*" "${APP}/Contents/Resources/*.so")
foreach(name IN LISTS frameworks)
  list(APPEND programs "${APP}/Contents/Frameworks/${name}")
endforeach()
set(problems "")
foreach(file IN LISTS programs)
  execute_process(COMMAND ${OBJDUMP} -p -T ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    continue()  # not an ELF file
  endif()
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${dump}")
  list(REMOVE_DUPLICATES versions)
  foreach(v IN LISTS versions)
    string(REPLACE "GLIBC_" "" n ${v})
    if(n VERSION_GREATER GLIBC)
      string(APPEND problems "  ${file} needs ${v}, newer than the bundle's glibc ${GLIBC}\n")
    endif()
  endforeach()
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
  foreach(line IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" lib "${line}")
    string(STRIP "${lib}" lib)
    if(lib IN_LIST frameworks)
      continue()
    endif()
    set(known 0)
    foreach(pattern IN LISTS system_libraries)
      if(lib MATCHES "${pattern}")
        set(known 1)
      endif()
    endforeach()
    if(NOT known)
      string(APPEND problems "  ${file} needs ${lib}, which the bundle does not carry and a player's system may lack\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "The portable bundle ${APP} would not run on every system it claims:\n${problems}")
endif()
