# The one-file installer of a game bundle, made with makeself.
#
# orvan_add_installer(<Game> [OUTPUT_DIR <dir>])
#
#   <Game> is the NAME of an orvan_add_bundle call (without NO_INSTALL). The
#   target <Game>_installer makes <OUTPUT_DIR>/<Game>-<version>-linux-<arch>.run
#   (default OUTPUT_DIR: <build>/packages). It holds the bundle, its desktop
#   entry, icon and AppStream metadata as `cmake --install` puts them down, and
#   packaging/orvan-installer.sh, which a player's run of the file starts:
#
#     ./<Game>-<version>-linux-<arch>.run [-- [--prefix FOLDER] [--yes]]
#
#   makeself checks the archive's checksums before it unpacks anything.
include_guard(GLOBAL)

function(orvan_add_installer name)
  cmake_parse_arguments(PARSE_ARGV 1 I "" "OUTPUT_DIR" "")
  if(I_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvan_add_installer(${name}): unknown arguments: ${I_UNPARSED_ARGUMENTS}")
  endif()
  _orvan_shipped_bundle(${name} orvan_add_installer)
  if(NOT I_OUTPUT_DIR)
    set(I_OUTPUT_DIR ${CMAKE_BINARY_DIR}/packages)
  endif()
  set(arch ${CMAKE_SYSTEM_PROCESSOR})
  set(file ${I_OUTPUT_DIR}/${name}-${ORVAN_VERSION}-linux-${arch}.run)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-run)

  find_program(ORVAN_MAKESELF makeself)
  if(NOT ORVAN_MAKESELF)
    add_custom_target(${name}_installer
      COMMAND ${CMAKE_COMMAND} -E echo "makeself not found: install it (Debian: makeself) and configure again"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()

  set(NAME ${name})
  set(ID ${ORVAN_ID})
  set(VERSION ${ORVAN_VERSION})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/orvan-installer.sh.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}-install.sh @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  # Staged by the bundle's own install script, so that the installer puts down
  # exactly what `cmake --install` would.
  add_custom_target(${name}_installer
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work} ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${I_OUTPUT_DIR}
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${work}/stage ORVAN_PACKAGING=run
            ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component ${ORVAN_COMPONENT} --prefix /
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}/stage/bin
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/${name}-install.sh ${work}/install.sh
    COMMAND ${ORVAN_MAKESELF} --quiet --nox11 --sha256 --tar-quietly
            ${work} ${file} "${name} ${ORVAN_VERSION}" ./install.sh
    BYPRODUCTS ${file}
    COMMENT "One-file installer ${name}-${ORVAN_VERSION}-linux-${arch}.run"
    VERBATIM)
  add_dependencies(${name}_installer ${name}_bundle)
  set_target_properties(${name}_installer PROPERTIES ORVAN_FILE ${file})
endfunction()

# Reads what orvan_add_bundle recorded of bundle `name` into ORVAN_* in the
# caller's scope; `caller` names the function in messages.
function(_orvan_shipped_bundle name caller)
  if(NOT TARGET ${name}_bundle)
    message(FATAL_ERROR "${caller}(${name}): no bundle of that NAME; call orvan_add_bundle(NAME ${name} ...) first")
  endif()
  foreach(key NAME ID LONG_NAME COMMENT VERSION COMPONENT METAINFO NO_INSTALL)
    get_target_property(value ${name}_bundle ORVAN_${key})
    set(ORVAN_${key} "${value}" PARENT_SCOPE)
    set(ORVAN_${key} "${value}")
  endforeach()
  if(ORVAN_NO_INSTALL)
    message(FATAL_ERROR "${caller}(${name}): the bundle was made with NO_INSTALL; it has nothing to ship")
  endif()
  # These go into a shell script and file names.
  if(NOT ORVAN_ID MATCHES "^[A-Za-z0-9][A-Za-z0-9._+-]*$")
    message(FATAL_ERROR "${caller}(${name}): the bundle's ID must hold only letters, digits, . _ + -, got '${ORVAN_ID}'")
  endif()
endfunction()
