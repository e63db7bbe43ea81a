# The Debian package of a game bundle, made with CPack's DEB generator.
#
# orvan_add_deb(<Game> [OUTPUT_DIR <dir>] [MAINTAINER "Name <mail>"]
#               [COPYRIGHT "<year> <holder>"] [LICENSE <name>]
#               [HOMEPAGE <url>] [RECOMMENDS <Debian relation>])
#
#   <Game> is the NAME of an orvan_add_bundle call (without NO_INSTALL). The
#   target <Game>_deb makes <OUTPUT_DIR>/<game>_<version>_<arch>.deb (default
#   OUTPUT_DIR: <build>/packages; <game> is NAME in lower case, '_' as '-'):
#     /opt/<Game>.app                 the bundle, with Resources/package-managed
#                                     (the package's name) instead of an
#                                     uninstall list: `<Game> -Uninstall` then
#                                     tells the player to remove the package
#     /usr/games/<Game>               a link to the bundle's executable
#     /usr/share/applications, icons, metainfo   as `cmake --install` writes them
#     /usr/share/doc/<game>/          copyright and changelog
#   Depends names sdl12-compat's libsdl1.2-compat-shim first (classic
#   libsdl1.2debian as the alternative) and libpng16-16 (the window icon,
#   opened at run time); Debian 11 has only classic SDL 1.2
#   (libsdl1.2debian 1.2.15), 12 both (the shim: sdl12-compat 1.2.60), 13 only
#   sdl12-compat, whose libsdl1.2debian provides the shim, and there
#   libpng16-16t64 provides libpng16-16. Then what the shared libraries the
#   executable and the engine module link need (dpkg-shlibdeps); Recommends
#   (default "zenity | kdialog, xdg-utils") names the question dialogs and
#   the browser opener. Removing the package never removes a folder that was
#   there before it (see the maintainer scripts below).

# Run as a script (cmake -P) by the <Game>_deb target, once the package's
# tree is staged: writes its maintainer scripts into CONTROL.
#
# dpkg takes every folder a package lists for its own and removes it with the
# package once it is empty, unless another package lists it too. A folder the
# system made that no package lists (Debian's /opt) would go with the game.
# So preinst notes which of the package's folders were there before its
# first install (mode and owner too), and postrm puts back any of those the
# removal took. Both honour DPKG_ROOT, as dpkg's chrootless mode asks.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE ${STAGE} ${STAGE}/*)
  list(SORT paths)
  set(folders "")
  foreach(p IN LISTS paths)
    if(IS_DIRECTORY ${STAGE}/${p} AND NOT IS_SYMLINK ${STAGE}/${p}
       AND NOT p MATCHES "^(opt/${NAME}[.]app|usr/share/doc/${PACKAGE})(/|$)")
      if(p MATCHES "'")
        message(FATAL_ERROR "the folder '${p}' holds a quote")
      endif()
      string(APPEND folders " \\\n    '/${p}'")
    endif()
  endforeach()
  set(record "\"\${DPKG_ROOT:-}/var/lib/${PACKAGE}/folders-before\"")
  file(WRITE ${CONTROL}/preinst "#!/bin/sh
# Notes which of the package's folders the system had before it (see postrm).
set -e
record=${record}
if [ \"$1\" = install ] && [ ! -e \"$record\" ]; then
  mkdir -p \"\${record%/*}\"
  for d in${folders}; do
    f=\${DPKG_ROOT:-}$d
    if [ -d \"$f\" ] && [ ! -L \"$f\" ]; then
      printf '%s %s\\n' \"$(stat -c '%a %u %g' \"$f\")\" \"$d\"
    fi
  done >\"$record.new\"
  mv \"$record.new\" \"$record\"
fi
")
  file(WRITE ${CONTROL}/postrm "#!/bin/sh
# dpkg removes an emptied folder that no other package lists, even one the
# system made before this package came (Debian's /opt): put those back.
set -e
record=${record}
case \"$1\" in
  remove|purge|abort-install)
    if [ -f \"$record\" ]; then
      while read -r mode uid gid d; do
        f=\${DPKG_ROOT:-}$d
        if [ ! -e \"$f\" ] && [ ! -L \"$f\" ]; then
          mkdir -m \"$mode\" \"$f\" && chown \"$uid:$gid\" \"$f\" || true
        fi
      done <\"$record\"
    fi
    rm -rf \"\${record%/*}\"
    ;;
esac
")
  file(CHMOD ${CONTROL}/preinst ${CONTROL}/postrm
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  return()
endif()

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/OrvanInstaller.cmake)  # _orvan_shipped_bundle

function(_orvan_write_if_different path text)
  file(WRITE "${path}.new" "${text}")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

function(orvan_add_deb name)
  cmake_parse_arguments(PARSE_ARGV 1 D "" "OUTPUT_DIR;MAINTAINER;COPYRIGHT;LICENSE;HOMEPAGE;RECOMMENDS" "")
  if(D_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvan_add_deb(${name}): unknown arguments: ${D_UNPARSED_ARGUMENTS}")
  endif()
  _orvan_shipped_bundle(${name} orvan_add_deb)
  if(NOT D_OUTPUT_DIR)
    set(D_OUTPUT_DIR ${CMAKE_BINARY_DIR}/packages)
  endif()
  if(NOT D_MAINTAINER)
    set(D_MAINTAINER "Brambleford Games <games@brambleford.com>")
  endif()
  if(NOT D_COPYRIGHT)
    string(TIMESTAMP year "%Y" UTC)
    set(D_COPYRIGHT "${year} Brambleford Games")
  endif()
  if(NOT D_LICENSE)
    set(D_LICENSE "proprietary")
  endif()
  if(NOT DEFINED D_RECOMMENDS)
    set(D_RECOMMENDS "zenity | kdialog, xdg-utils")
  endif()
  # GNOME draws no title bar or close button for a native Wayland window; the
  # media layer draws them through libdecor's plugin, which only the system
  # brings. Recommended beside the rest, unless the game named its own.
  if(NOT D_RECOMMENDS STREQUAL "" AND NOT D_RECOMMENDS MATCHES "libdecor")
    string(APPEND D_RECOMMENDS ", libdecor-0-plugin-1-cairo")
  endif()
  string(TOLOWER ${name} package)
  string(REPLACE "_" "-" package ${package})
  if(NOT package MATCHES "^[a-z0-9][a-z0-9+.-]+$")
    message(FATAL_ERROR "orvan_add_deb(${name}): '${package}' is not a Debian package name (two or more of a-z 0-9 + . -)")
  endif()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR arch STREQUAL "")
    add_custom_target(${name}_deb
      COMMAND ${CMAKE_COMMAND} -E echo "dpkg not found: the Debian package is made on Debian or a derivative"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-deb)
  set(stage ${work}/stage)
  set(doc ${stage}/usr/share/doc/${package})
  set(file_name ${package}_${ORVAN_VERSION}_${arch})

  # What the package says of itself and its copyright.
  set(date "")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  _orvan_write_if_different(${work}-files/changelog
"${package} (${ORVAN_VERSION}) unstable; urgency=medium

  * Release ${ORVAN_VERSION}.

 -- ${D_MAINTAINER}  ${date}
")
  _orvan_write_if_different(${work}-files/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${ORVAN_LONG_NAME}

Files: *
Copyright: ${D_COPYRIGHT}
License: ${D_LICENSE}
 All rights reserved by the copyright holder, unless a license file in the
 game's bundle says otherwise.
" @ONLY)
  # The bundle lives in /opt, as games shipped outside the archive do, and
  # carries its engine module under a fixed name beside the executable.
  _orvan_write_if_different(${work}-files/lintian-overrides
"${package}: dir-or-file-in-opt *
")

  # The launcher is built and tested on sdl12-compat. What dpkg-shlibdeps
  # finds for libSDL-1.2.so.0 names classic SDL 1.2 first, which the package
  # manager then picks on a machine that has neither; naming sdl12-compat's
  # package (it puts libSDL-1.2.so.0 where the loader looks, and provides
  # libsdl1.2debian) first makes it the choice, and keeps classic SDL 1.2
  # as the fallback for machines that have it. libpng gives the window its
  # icon; the launcher opens it only then, so dpkg-shlibdeps cannot see it.
  set(sdl_depends "libsdl1.2-compat-shim | libsdl1.2debian (>= 1.2.15), libpng16-16")
  file(CONFIGURE OUTPUT ${work}-files/CPackConfig.cmake CONTENT [==[
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME [=[@package@]=])
set(CPACK_PACKAGE_VERSION [=[@ORVAN_VERSION@]=])
set(CPACK_PACKAGE_FILE_NAME [=[@file_name@]=])
set(CPACK_PACKAGE_DIRECTORY [=[@work@/cpack]=])
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY [=[@ORVAN_COMMENT@]=])
set(CPACK_PACKAGE_CONTACT [=[@D_MAINTAINER@]=])
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES [=[@stage@]=] "/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_SET_DESTDIR OFF)
set(CPACK_DEBIAN_PACKAGE_NAME [=[@package@]=])
set(CPACK_DEBIAN_PACKAGE_VERSION [=[@ORVAN_VERSION@]=])
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE [=[@arch@]=])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER [=[@D_MAINTAINER@]=])
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION [=[@ORVAN_LONG_NAME@ is a game started by the Orvan launcher. The game's bundle
is installed in /opt/@ORVAN_NAME@.app and started with the command @ORVAN_NAME@ or
from the desktop menu.]=])
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE [=[@D_HOMEPAGE@]=])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS [=[@sdl_depends@]=])
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS [=[@D_RECOMMENDS@]=])
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA [=[@work@/control/preinst]=] [=[@work@/control/postrm]=])
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
]==] @ONLY)

  find_program(ORVAN_STRIP strip)
  find_program(ORVAN_GZIP gzip)
  set(app ${stage}/opt/${name}.app)
  add_custom_target(${name}_deb
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage} ${doc} ${stage}/usr/share/lintian/overrides ${D_OUTPUT_DIR}
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage} ORVAN_PACKAGING=deb:${package}
            ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component ${ORVAN_COMPONENT} --prefix /usr
    # As dh_strip does: the dynamic symbols the engine resolves stay.
    COMMAND ${ORVAN_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note
            ${app}/Contents/MacOS/${name} ${app}/Contents/Resources/zizuzo.so
    COMMAND ${CMAKE_COMMAND} -E copy ${work}-files/copyright ${doc}/copyright
    COMMAND ${CMAKE_COMMAND} -E copy ${work}-files/changelog ${doc}/changelog
    COMMAND ${ORVAN_GZIP} -9nf ${doc}/changelog
    COMMAND ${CMAKE_COMMAND} -E copy ${work}-files/lintian-overrides ${stage}/usr/share/lintian/overrides/${package}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}/control
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DCONTROL=${work}/control -DNAME=${name} -DPACKAGE=${package}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMAND ${CMAKE_COMMAND} -E chdir ${work} ${CMAKE_CPACK_COMMAND} --config ${work}-files/CPackConfig.cmake
    COMMAND ${CMAKE_COMMAND} -E copy ${work}/cpack/${file_name}.deb ${D_OUTPUT_DIR}/${file_name}.deb
    BYPRODUCTS ${D_OUTPUT_DIR}/${file_name}.deb
    COMMENT "Debian package ${file_name}.deb"
    VERBATIM)
  add_dependencies(${name}_deb ${name}_bundle)
  set_target_properties(${name}_deb PROPERTIES ORVAN_FILE ${D_OUTPUT_DIR}/${file_name}.deb ORVAN_PACKAGE ${package})
endfunction()
