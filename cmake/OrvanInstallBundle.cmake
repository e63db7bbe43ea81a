# Installs one game bundle (see OrvanBundle.cmake). Runs inside
# `cmake --install`, included by the script that orvan_add_bundle wrote for the
# bundle, which sets the ORVAN_* variables first.
#
# Paths below are the installed ones, as the game will see them; DESTDIR, when
# set, is put in front only where files are written. The uninstall list names
# installed paths, so that `<Game> -Uninstall` removes them wherever the
# installed tree ends up. Folders that a staged (DESTDIR) install creates
# outside the bundle are not listed: on the target system they may well be
# shared with other programs.
#
# The installer and package modules stage the bundle through this script too,
# with the environment variable ORVAN_PACKAGING set:
#   run          for the one-file installer: the bundle right under the prefix,
#                no uninstall list (the installer writes its own)
#   deb:<name>   for the Debian package <name>: the bundle in /opt, the link
#                in <prefix>/games, no uninstall list, and
#                Resources/package-managed naming the package, so that
#                `<Game> -Uninstall` leaves it to dpkg

if(NOT COMMAND _orvan_install_bundle)

function(_orvan_fail what)
  message(FATAL_ERROR "Cannot install ${ORVAN_NAME} into ${CMAKE_INSTALL_PREFIX}: ${what}")
endfunction()

# "/a//b/../c/" -> "/a/c"
function(_orvan_clean_path var)
  cmake_path(SET path NORMALIZE "${${var}}")
  if(NOT path STREQUAL "/")
    string(REGEX REPLACE "/+$" "" path "${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# Checks that the folder `dir` exists or can be made: its nearest existing
# folder must be a folder that can be written. Returns in `created_var` the
# folders that making it will create, deepest first.
function(_orvan_plan_folder dir created_var)
  set(created "")
  set(at "${dir}")
  while(NOT EXISTS "${at}")
    list(APPEND created "${at}")
    get_filename_component(parent "${at}" DIRECTORY)
    if(parent STREQUAL at OR parent STREQUAL "")
      break()
    endif()
    set(at "${parent}")
  endwhile()
  if(NOT IS_DIRECTORY "${at}")
    _orvan_fail("${at} is not a folder")
  endif()
  set(probe "${at}/.${ORVAN_NAME}-install-probe")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E touch "${probe}"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    _orvan_fail("the folder ${at} cannot be written")
  endif()
  file(REMOVE "${probe}")
  set(${created_var} "${created}" PARENT_SCOPE)
endfunction()

# A value of a desktop entry key: backslashes and control characters escaped.
function(_orvan_desktop_string var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The Exec value that runs `program`: put in double quotes unless it holds
# only characters that never need them, with '"', '`', '$' and '\' escaped
# inside the quotes, and '%' doubled so that it is not taken for a field code.
function(_orvan_desktop_exec var program)
  set(exec "${program}")
  if(exec MATCHES "[^A-Za-z0-9_./+,:@-]")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    set(exec "\"${exec}\"")
  endif()
  string(REPLACE "%" "%%" exec "${exec}")
  _orvan_desktop_string(exec "${exec}")
  set(${var} "${exec}" PARENT_SCOPE)
endfunction()

# Runs `tool folder` to rebuild one of the desktop's databases, and says what
# came of it: the install stands either way.
function(_orvan_update_database tool folder what package destdir)
  if(NOT destdir STREQUAL "")
    message(STATUS "The ${what} in ${folder} was not updated: installed under DESTDIR ${destdir}")
    return()
  endif()
  find_program(tool_path NAMES ${tool} NO_CACHE)
  if(NOT tool_path)
    message(STATUS "${tool} not found: the ${what} in ${folder} was not updated (Debian: ${package})")
    return()
  endif()
  execute_process(COMMAND "${tool_path}" "${folder}" TIMEOUT 120
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE said)
  if(failed)
    string(STRIP "${said}" said)
    message(STATUS "The ${what} in ${folder} was not updated: ${tool} failed (${failed}) ${said}")
  else()
    message(STATUS "Updated the ${what} in ${folder}")
  endif()
endfunction()

function(_orvan_install_bundle)
  set(destdir "$ENV{DESTDIR}")
  if(NOT destdir STREQUAL "")
    _orvan_clean_path(destdir)
    if(destdir STREQUAL "/")
      set(destdir "")
    endif()
  endif()
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  if(prefix STREQUAL "" AND "$ENV{ORVAN_PACKAGING}" STREQUAL "run")
    set(prefix "/")  # what `--prefix /` turns into
  endif()
  if(NOT IS_ABSOLUTE "${prefix}")
    _orvan_fail("the install prefix must be an absolute path")
  endif()
  _orvan_clean_path(prefix)
  set(root "${prefix}")
  if(root STREQUAL "/")
    set(root "")
  endif()

  set(packaging "$ENV{ORVAN_PACKAGING}")
  set(package_name "")
  if(packaging MATCHES "^deb:([a-z0-9][a-z0-9+.-]+)$")
    set(packaging deb)
    set(package_name "${CMAKE_MATCH_1}")
  elseif(NOT packaging STREQUAL "" AND NOT packaging STREQUAL "run")
    _orvan_fail("ORVAN_PACKAGING must be empty, 'run' or 'deb:<package>', got '${packaging}'")
  endif()
  if(NOT packaging STREQUAL "")
    set(ORVAN_UNINSTALL_LIST 0)
  endif()

  # Where everything goes.
  if(packaging STREQUAL "run")
    set(parent "${prefix}")
  elseif(packaging STREQUAL "deb")
    set(parent "/opt")
  elseif(ORVAN_BUNDLE_INSTALL_DIR STREQUAL "")
    if(prefix STREQUAL "/usr/local" OR prefix STREQUAL "/usr")
      set(parent "/opt")
    else()
      set(parent "${prefix}")
    endif()
  elseif(IS_ABSOLUTE "${ORVAN_BUNDLE_INSTALL_DIR}")
    set(parent "${ORVAN_BUNDLE_INSTALL_DIR}")
  else()
    set(parent "${root}/${ORVAN_BUNDLE_INSTALL_DIR}")
  endif()
  _orvan_clean_path(parent)
  if(parent STREQUAL "/")
    set(app "/${ORVAN_NAME}.app")
  else()
    set(app "${parent}/${ORVAN_NAME}.app")
  endif()
  set(exe "${app}/Contents/MacOS/${ORVAN_NAME}")
  set(resources "${app}/Contents/Resources")
  set(bin "${root}/bin")
  if(packaging STREQUAL "deb")
    set(bin "${root}/games")  # Debian's place for the commands of games
  endif()
  set(link "${bin}/${ORVAN_NAME}")
  set(desktop "${root}/share/applications/${ORVAN_ID}.desktop")

  get_filename_component(icon_ext "${ORVAN_ICON}" LAST_EXT)
  string(TOLOWER "${icon_ext}" icon_ext)
  if(icon_ext STREQUAL ".svg")
    set(icon_size "scalable")
  else()
    # A PNG's width and height stand in its header, after the signature.
    file(READ "${ORVAN_ICON}" header LIMIT 24 HEX)
    if(NOT header MATCHES "^89504e470d0a1a0a")
      _orvan_fail("the icon ${ORVAN_ICON} is neither SVG nor PNG")
    endif()
    string(SUBSTRING "${header}" 32 8 width)
    string(SUBSTRING "${header}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    set(icon_size "${width}x${height}")
  endif()
  set(icon "${root}/share/icons/hicolor/${icon_size}/apps/${ORVAN_ID}${icon_ext}")
  set(metainfo "${root}/share/metainfo/${ORVAN_ID}.metainfo.xml")

  # What goes into the bundle: installed path -> source, and its folders.
  set(bundle_folders "${app}" "${app}/Contents" "${app}/Contents/MacOS" "${resources}")
  set(files "${exe}" "${resources}/zizuzo.so")
  set(sources "${ORVAN_BUILT_APP}/Contents/MacOS/${ORVAN_NAME}" "${ORVAN_BUILT_APP}/Contents/Resources/zizuzo.so")
  set(modes "755" "755")
  foreach(item IN LISTS ORVAN_RESOURCES)
    get_filename_component(name "${item}" NAME)
    if(IS_DIRECTORY "${item}")
      list(APPEND bundle_folders "${resources}/${name}")
      file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${item}" "${item}/*")
      list(SORT entries)
      foreach(entry IN LISTS entries)
        if(IS_DIRECTORY "${item}/${entry}")
          list(APPEND bundle_folders "${resources}/${name}/${entry}")
        else()
          list(APPEND files "${resources}/${name}/${entry}")
          list(APPEND sources "${item}/${entry}")
          list(APPEND modes "644")
        endif()
      endforeach()
    else()
      list(APPEND files "${resources}/${name}")
      list(APPEND sources "${item}")
      list(APPEND modes "644")
    endif()
  endforeach()
  list(APPEND files "${desktop}" "${icon}" "${metainfo}")
  list(APPEND sources "${ORVAN_DESKTOP_TEMPLATE}" "${ORVAN_ICON}" "${ORVAN_METAINFO}")
  list(APPEND modes "644" "644" "644")
  set(mime_dir "")
  if(NOT ORVAN_MIME_INFO STREQUAL "")
    set(mime_dir "${root}/share/mime/packages")
    list(APPEND files "${mime_dir}/${ORVAN_ID}.xml")
    list(APPEND sources "${ORVAN_MIME_INFO}")
    list(APPEND modes "644")
  endif()
  if(packaging STREQUAL "deb")
    list(APPEND files "${resources}/package-managed")
    list(APPEND sources "-")
    list(APPEND modes "644")
  endif()

  # Check everything before writing anything.
  foreach(source IN LISTS sources)
    if(NOT source STREQUAL "-" AND NOT EXISTS "${source}")
      _orvan_fail("${source} is missing; build the project first")
    endif()
  endforeach()
  set(shared_created "")
  get_filename_component(desktop_dir "${desktop}" DIRECTORY)
  get_filename_component(icon_dir "${icon}" DIRECTORY)
  get_filename_component(metainfo_dir "${metainfo}" DIRECTORY)
  foreach(dir IN ITEMS "${parent}" "${bin}" "${desktop_dir}" "${icon_dir}" "${metainfo_dir}" ${mime_dir})
    _orvan_plan_folder("${destdir}${dir}" created)
    list(APPEND shared_created ${created})  # used only when there is no DESTDIR
  endforeach()
  if(EXISTS "${destdir}${app}" AND NOT IS_DIRECTORY "${destdir}${app}")
    _orvan_fail("${destdir}${app} is in the way and is not a folder")
  endif()
  if(EXISTS "${destdir}${link}" AND NOT IS_SYMLINK "${destdir}${link}")
    _orvan_fail("${destdir}${link} is in the way and is not a link")
  endif()
  # The uninstaller reads each path as one line of at most 512 bytes; a path
  # it would cut could name something else.
  if(ORVAN_UNINSTALL_LIST)
    foreach(path IN LISTS files bundle_folders shared_created ITEMS "${link}")
      string(LENGTH "${path}" length)
      if(length GREATER 512 OR path MATCHES "\n")
        _orvan_fail("the uninstall list cannot name ${path} (more than 512 bytes, or a line break)")
      endif()
    endforeach()
  endif()

  # Put it down.
  set(manifest "")
  foreach(dir IN LISTS bundle_folders ITEMS "${bin}" "${desktop_dir}" "${icon_dir}" "${metainfo_dir}" ${mime_dir})
    file(MAKE_DIRECTORY "${destdir}${dir}")
  endforeach()
  foreach(file source mode IN ZIP_LISTS files sources modes)
    message(STATUS "Installing: ${destdir}${file}")
    if(file STREQUAL desktop)
      _orvan_desktop_string(ORVAN_DESKTOP_NAME "${ORVAN_LONG_NAME}")
      _orvan_desktop_string(ORVAN_DESKTOP_COMMENT "${ORVAN_COMMENT}")
      _orvan_desktop_exec(ORVAN_DESKTOP_EXEC "${exe}")
      # Files from the desktop come after a switch of their own, which the
      # launcher takes off the engine's arguments (README: files from the desktop).
      string(APPEND ORVAN_DESKTOP_EXEC " --orvan-open-files %F")
      set(ORVAN_DESKTOP_MIME "")
      if(NOT ORVAN_MIME_TYPES STREQUAL "")
        set(ORVAN_DESKTOP_MIME "MimeType=${ORVAN_MIME_TYPES};\n")
      endif()
      _orvan_desktop_string(ORVAN_DESKTOP_ICON "${ORVAN_ID}")
      _orvan_desktop_string(ORVAN_DESKTOP_CATEGORIES "${ORVAN_CATEGORIES}")
      configure_file("${source}" "${destdir}${file}" @ONLY)
    elseif(source STREQUAL "-")
      file(WRITE "${destdir}${file}" "${package_name}\n")
    else()
      file(COPY_FILE "${source}" "${destdir}${file}")
    endif()
    if(mode STREQUAL "755")
      file(CHMOD "${destdir}${file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${destdir}${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    list(APPEND manifest "${file}")
  endforeach()
  message(STATUS "Installing: ${destdir}${link} -> ${exe}")
  file(CREATE_LINK "${exe}" "${destdir}${link}" SYMBOLIC)
  list(APPEND manifest "${link}")

  if(ORVAN_UNINSTALL_LIST)
    # Files first, the list itself among them, so that the folders are empty
    # by the time they come; then folders, each before the one holding it.
    set(list_file "${resources}/uninstall.log")
    set(folders ${bundle_folders})
    if(destdir STREQUAL "")
      list(APPEND folders ${shared_created})
    endif()
    # Installing again over an earlier install: the folders that one created
    # exist now, but are still the game's to remove.
    if(EXISTS "${destdir}${list_file}")
      file(STRINGS "${destdir}${list_file}" earlier REGEX "^Folder:")
      list(TRANSFORM earlier REPLACE "^Folder:" "")
      list(APPEND folders ${earlier})
    endif()
    list(REMOVE_DUPLICATES folders)
    list(SORT folders ORDER DESCENDING)
    set(text "")
    foreach(file IN LISTS files ITEMS "${link}" "${list_file}")
      string(APPEND text "File:${file}\n")
    endforeach()
    foreach(folder IN LISTS folders)
      string(APPEND text "Folder:${folder}\n")
    endforeach()
    message(STATUS "Installing: ${destdir}${list_file}")
    file(WRITE "${destdir}${list_file}" "${text}")
    list(APPEND manifest "${list_file}")
  endif()

  # The desktop finds file types and the programs that open them in
  # databases built from these folders: until they are rebuilt, a saved game
  # is plain text to it. A staged install leaves that to whoever puts the
  # files in place (the installer, or the package manager's triggers).
  if(packaging STREQUAL "")
    if(NOT mime_dir STREQUAL "")
      _orvan_update_database(update-mime-database "${root}/share/mime" "MIME database" shared-mime-info "${destdir}")
    endif()
    _orvan_update_database(update-desktop-database "${desktop_dir}" "desktop database" desktop-file-utils "${destdir}")
  endif()

  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} ${manifest} PARENT_SCOPE)
endfunction()

endif()

_orvan_install_bundle()
