# Engine modules and game bundles for the Orvan launcher.
#
# orvan_add_engine(<target> <sources>...)
# orvan_add_engine(<target> MAIN [RESTART [RESTART_STATUS <0-255>]]
#                  [NAME <short name>] [LONG_NAME <name>] [ID <id>] [BUILD <n>]
#                  [SAVE_PATH <folder>]... [SAVE_HOME]
#                  <sources>...)
#
#   An engine module: zizuzo.so, with orvan_engine.h and orvan_launcher.h on
#   its include path, linked -Bsymbolic so that its own calls reach its own
#   functions (the launcher exports pointers with the same names), and -z now
#   so that a launcher function it names but the launcher lacks (a wrong
#   declaration) makes the load fail, with the loader's reason in the "Can't
#   load" alert, instead of ending the game at the first call.
#
#   With MAIN, the sources are a game with its own
#   `int main(int argc, char** argv)`, unchanged: the porting kit
#   (orvan_port.h) is linked in and supplies the entry points. vokRun runs
#   main; the game's exit() ends the cycle, not the process; its atexit
#   handlers run at the end of each cycle; its SDL_Init/SDL_Quit leave the
#   launcher's media layer alone. NAME, LONG_NAME, ID and BUILD are what the
#   module answers (the executable's name by default). RESTART lets the game
#   ask for another cycle, with orvan_port_request_restart() or, given
#   RESTART_STATUS, by ending with that exit status; without it, none.
#   The game's save folder is <user data folder>/saves/ (orvan_port.h):
#   each SAVE_PATH names a folder of the game's own (a compile-time one such
#   as /var/games/mygame) whose files are kept there instead, and SAVE_HOME
#   makes it the game's home ($HOME and the password database's entry).
#   docs/engine-guide.md, "Porting an existing SDL 1.2 game", says more.
#
# orvan_add_bundle(NAME <Game> ENGINE <module target>
#                  [LONG_NAME <name shown in the desktop menu>]
#                  [COMMENT <one line for the desktop menu>]
#                  [ID <reverse-domain id of the desktop entry and icon>]
#                  [ICON <file.svg | file.png>]
#                  [WINDOW_ICON <file.png, at most 256x256>]
#                  [CATEGORIES <desktop menu categories, e.g. "Game;ArcadeGame;">]
#                  [MIME_TYPES <types the game opens, e.g. application/x-mygame-save>...]
#                  [MIME_INFO <shared-mime-info XML that defines new types>]
#                  [RESOURCES <files and folders>...]
#                  [FRAMEWORKS <library files the game's own code needs>...]
#                  [LAUNCHER <executable target or file>]  (OrvanLauncher::launcher)
#                  [OUTPUT_DIR <dir>] [COMPONENT <install component>]
#                  [NO_UNINSTALL_LIST] [NO_INSTALL] [NO_CRASH_NOTICE]
#                  [WINDOW_SCALE <auto | 1-8>]
#                  [VERSION <version>] [BUILD <build number the engine reports>]
#                  [DESCRIPTION <paragraph>...] [DEVELOPER <name>] [LICENSE <SPDX id>]
#                  [HOMEPAGE <url>] [RELEASE_DATE <YYYY-MM-DD>]
#                  [CONTENT_RATING <OARS attribute>=<none|mild|moderate|intense>...])
#
#   Builds <OUTPUT_DIR>/<Game>.app:
#     Contents/MacOS/<Game>           the launcher, renamed
#     Contents/Resources/zizuzo.so    the engine module
#     Contents/Resources/...          RESOURCES: files, and folders with all they hold
#     Contents/Resources/orvan-bundle.conf  what the launcher needs to know of the
#                                     bundle: the desktop entry id (ID), which its
#                                     window's class and app_id are, and whether
#                                     the next launch after a crash tells the player
#                                     (not with NO_CRASH_NOTICE), and the
#                                     window's default scale (WINDOW_SCALE: auto,
#                                     the default, follows the desktop's scale;
#                                     1 to 8 a whole multiple; the player's
#                                     preference wins, and either is taken down
#                                     to what fits the screen)
#     Contents/Frameworks/...         in a portable build (ORVAN_PORTABLE, made by
#                                     cmake/OrvanPortableToolchain.cmake): the
#                                     libraries of ORVAN_PORTABLE_FRAMEWORKS and
#                                     FRAMEWORKS, each with the <file>.copyright
#                                     beside it when there is one; the launcher
#                                     and engine find them through their run path
#                                     $ORIGIN/../Frameworks. orvan-bundle.conf
#                                     then also names the glibc the bundle needs,
#                                     its architecture and the libraries it carries
#     Contents/Resources/orvan-icon.png  the window's icon: WINDOW_ICON; else ICON
#                                     when it is a PNG; else the PNG beside an SVG
#                                     ICON (same name, .png); else the SVG drawn at
#                                     128x128 by rsvg-convert (librsvg2-bin) when
#                                     it is installed; else none (a warning)
#   and makes `cmake --install` put down, under the install prefix P:
#     <bundle folder>/<Game>.app      the bundle, plus Contents/Resources/uninstall.log
#                                     naming everything below (unless NO_UNINSTALL_LIST)
#     P/bin/<Game>                    a symbolic link to the bundle's executable
#     P/share/applications/<ID>.desktop  (Exec= passes files after the switch
#                                     --orvan-open-files; MimeType= lists MIME_TYPES)
#     P/share/mime/packages/<ID>.xml  MIME_INFO, when given
#     P/share/icons/hicolor/<size>/apps/<ID>.<svg|png>
#     P/share/metainfo/<ID>.metainfo.xml   AppStream metadata (OrvanAppStream.cmake)
#   The one-file installer and the Debian package of a bundle are made by
#   orvan_add_installer (OrvanInstaller.cmake) and orvan_add_deb (OrvanDeb.cmake).
#   The bundle folder is ORVAN_BUNDLE_INSTALL_DIR when set (absolute, or
#   relative to P); otherwise /opt for the system prefixes /usr/local and /usr,
#   and P itself for any other prefix.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/OrvanAppStream.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/OrvanInstaller.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/OrvanDeb.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/OrvanPortable.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/OrvanFlatpak.cmake)

set(ORVAN_BUNDLE_INSTALL_DIR "" CACHE STRING
    "Folder that `cmake --install` puts game bundles in: absolute, relative to the install prefix, or empty for /opt with the prefixes /usr/local and /usr and the prefix itself otherwise")

# The functions are called from other folders, and from a game's project that
# holds this one as a subfolder: they find their files from their own place.

function(orvan_add_engine target)
  set(sources ${ARGN})
  set(main 0)
  if(ARGC GREATER 1 AND "${ARGV1}" STREQUAL "MAIN")
    set(main 1)
    cmake_parse_arguments(PARSE_ARGV 2 E "RESTART;SAVE_HOME" "NAME;LONG_NAME;ID;BUILD;RESTART_STATUS;SAVE_PATH" "")
    set(sources ${E_UNPARSED_ARGUMENTS})
    # SAVE_PATH may be given more than once; the sources follow the options.
    set(E_SAVE_PATHS "")
    set(take 0)
    foreach(arg IN LISTS ARGN)
      if(take)
        list(APPEND E_SAVE_PATHS "${arg}")
        set(take 0)
      elseif(arg STREQUAL "SAVE_PATH")
        set(take 1)
      endif()
    endforeach()
  endif()
  add_library(${target} MODULE ${sources})
  target_link_libraries(${target} PRIVATE OrvanLauncher::sdk)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,-z,now)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME zizuzo SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/engines/${target})
  if(main)
    _orvan_port_engine(${target})
  endif()
endfunction()

# The porting kit's part of orvan_add_engine(... MAIN ...); reads the E_
# variables of its caller.
function(_orvan_port_engine target)
  foreach(text IN ITEMS "${E_NAME}" "${E_LONG_NAME}" "${E_ID}")
    if(text MATCHES "[\"\\\\]" OR text MATCHES "[\n\r\t]")
      message(FATAL_ERROR "orvan_add_engine(${target}): NAME, LONG_NAME and ID are plain text without quotes or backslashes, got '${text}'")
    endif()
  endforeach()
  if("${E_BUILD}" STREQUAL "")
    set(E_BUILD 0)
  elseif(NOT E_BUILD MATCHES "^-?[0-9]+$")
    message(FATAL_ERROR "orvan_add_engine(${target}): BUILD must be a whole number, got '${E_BUILD}'")
  endif()
  if("${E_RESTART_STATUS}" STREQUAL "")
    set(E_RESTART_STATUS -1)
  elseif(NOT E_RESTART OR NOT E_RESTART_STATUS MATCHES "^[0-9]+$" OR E_RESTART_STATUS GREATER 255)
    message(FATAL_ERROR "orvan_add_engine(${target}): RESTART_STATUS needs RESTART and an exit status 0-255, got '${E_RESTART_STATUS}'")
  endif()
  if(E_RESTART)
    set(restart 1)
  else()
    set(restart 0)
  endif()
  set(save_paths "")
  foreach(folder IN LISTS E_SAVE_PATHS)
    if(NOT folder MATCHES "^/" OR folder MATCHES "[\"\\\\]" OR folder MATCHES "[\n\r\t]"
       OR folder MATCHES "(^|/)\\.\\.?(/|$)")
      message(FATAL_ERROR "orvan_add_engine(${target}): SAVE_PATH takes an absolute folder without quotes, backslashes, . or .., got '${folder}'")
    endif()
    string(APPEND save_paths "\"${folder}\", ")
  endforeach()
  if(E_SAVE_HOME)
    set(save_home 1)
  else()
    set(save_home 0)
  endif()
  # The module's answers, in the module itself; C or C++, whichever the
  # game's project has.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(config ${CMAKE_CURRENT_BINARY_DIR}/${target}_port_config.c)
    set(c_linkage "")
  else()
    set(config ${CMAKE_CURRENT_BINARY_DIR}/${target}_port_config.cc)
    set(c_linkage "extern \"C\" ")
  endif()
  file(CONFIGURE OUTPUT ${config} @ONLY CONTENT [=[
/* Made by orvan_add_engine(@target@ MAIN ...): what the porting kit answers. */
@c_linkage@const char orvan_port_config_name[] = "@E_NAME@";
@c_linkage@const char orvan_port_config_long_name[] = "@E_LONG_NAME@";
@c_linkage@const char orvan_port_config_id[] = "@E_ID@";
@c_linkage@const int orvan_port_config_build = @E_BUILD@;
@c_linkage@const int orvan_port_config_restart = @restart@;
@c_linkage@const int orvan_port_config_restart_status = @E_RESTART_STATUS@;
@c_linkage@const char* const orvan_port_config_save_paths[] = {@save_paths@""};
@c_linkage@const int orvan_port_config_save_home = @save_home@;
]=])
  target_sources(${target} PRIVATE ${config})
  # The game's main becomes orvan_game_main, with C linkage in C++ too.
  target_compile_definitions(${target} PRIVATE main=orvan_game_main ORVAN_PORT_MAIN=1)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include orvan_port_main.h>")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,OrvanLauncher::port>")
  # The module's own calls of these reach the kit; nothing else's do.
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=exit,--wrap=atexit,--wrap=on_exit"
    "LINKER:--wrap=SDL_Init,--wrap=SDL_InitSubSystem,--wrap=SDL_Quit,--wrap=SDL_QuitSubSystem"
    "LINKER:--wrap=signal,--wrap=sigaction,--wrap=bsd_signal,--wrap=sysv_signal,--wrap=__sysv_signal"
    "LINKER:--wrap=sigprocmask,--wrap=pthread_sigmask"
    "LINKER:--wrap=fopen,--wrap=fopen64,--wrap=freopen,--wrap=open,--wrap=open64,--wrap=creat,--wrap=opendir"
    "LINKER:--wrap=mkdir,--wrap=rmdir,--wrap=stat,--wrap=lstat,--wrap=access,--wrap=unlink,--wrap=remove,--wrap=rename"
    "LINKER:--wrap=getenv,--wrap=getpwuid,--wrap=getpwuid_r")
endfunction()

function(orvan_add_bundle)
  set(cmake_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  get_filename_component(packaging_dir ${cmake_dir}/../packaging ABSOLUTE)
  cmake_parse_arguments(PARSE_ARGV 0 B "NO_UNINSTALL_LIST;NO_INSTALL;NO_CRASH_NOTICE"
    "NAME;ENGINE;LONG_NAME;COMMENT;ID;ICON;WINDOW_ICON;WINDOW_SCALE;CATEGORIES;LAUNCHER;OUTPUT_DIR;COMPONENT;VERSION;BUILD;DEVELOPER;LICENSE;HOMEPAGE;RELEASE_DATE;MIME_INFO"
    "RESOURCES;DESCRIPTION;CONTENT_RATING;MIME_TYPES;FRAMEWORKS")
  if(B_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvan_add_bundle: unknown arguments: ${B_UNPARSED_ARGUMENTS}")
  endif()
  # The name becomes a file name in the bundle and in bin/.
  if(NOT B_NAME MATCHES "^[A-Za-z0-9][A-Za-z0-9._+-]*$")
    message(FATAL_ERROR "orvan_add_bundle: NAME must be a plain file name (letters, digits, . _ + -), got '${B_NAME}'")
  endif()
  if(NOT B_ENGINE OR NOT TARGET ${B_ENGINE})
    message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): ENGINE must name the engine module's target")
  endif()
  if(NOT B_LONG_NAME)
    set(B_LONG_NAME ${B_NAME})
  endif()
  if(NOT B_COMMENT)
    set(B_COMMENT "Play ${B_LONG_NAME}")
  endif()
  if(NOT B_ID)
    set(B_ID com.brambleford.${B_NAME})
  endif()
  if(NOT B_ICON)
    set(B_ICON ${packaging_dir}/orvan-game.svg)
  endif()
  get_filename_component(B_ICON ${B_ICON} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT B_ICON MATCHES "\\.(svg|png)$" OR NOT EXISTS ${B_ICON})
    message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): ICON must be an existing .svg or .png file, got ${B_ICON}")
  endif()
  # The window's icon: a PNG the launcher reads when the game starts.
  set(window_icon_commands "")
  set(window_icon_depends "")
  if(B_WINDOW_ICON)
    get_filename_component(B_WINDOW_ICON ${B_WINDOW_ICON} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT B_WINDOW_ICON MATCHES "\\.png$" OR NOT EXISTS ${B_WINDOW_ICON})
      message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): WINDOW_ICON must be an existing .png file, got ${B_WINDOW_ICON}")
    endif()
  elseif(B_ICON MATCHES "\\.png$")
    set(B_WINDOW_ICON ${B_ICON})
  else()
    string(REGEX REPLACE "\\.svg$" ".png" beside ${B_ICON})
    if(EXISTS ${beside})
      set(B_WINDOW_ICON ${beside})
    endif()
  endif()
  if(NOT B_WINDOW_ICON)
    find_program(ORVAN_RSVG_CONVERT rsvg-convert)
    if(NOT ORVAN_RSVG_CONVERT)
      message(WARNING "orvan_add_bundle(NAME ${B_NAME}): the game's window will have no icon: give WINDOW_ICON (a PNG), or install rsvg-convert (Debian: librsvg2-bin) to draw ${B_ICON}")
    endif()
  endif()
  if(NOT B_CATEGORIES)
    set(B_CATEGORIES "Game;")
  endif()
  foreach(type IN LISTS B_MIME_TYPES)
    if(NOT type MATCHES "^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$")
      message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): '${type}' is not a MIME type (type/subtype)")
    endif()
  endforeach()
  if(B_MIME_INFO)
    get_filename_component(B_MIME_INFO ${B_MIME_INFO} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${B_MIME_INFO})
      message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): MIME_INFO ${B_MIME_INFO} does not exist")
    endif()
  endif()
  if(NOT B_LAUNCHER)
    set(B_LAUNCHER OrvanLauncher::launcher)
  endif()
  if(TARGET ${B_LAUNCHER})
    set(launcher_file $<TARGET_FILE:${B_LAUNCHER}>)
    # An installed launcher is a file to this build, not a target to make.
    get_target_property(launcher_imported ${B_LAUNCHER} IMPORTED)
    if(launcher_imported)
      set(launcher_depends ${launcher_file})
    else()
      set(launcher_depends ${B_LAUNCHER})
    endif()
  else()
    get_filename_component(launcher_file ${B_LAUNCHER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(launcher_depends ${launcher_file})
  endif()
  if(NOT B_OUTPUT_DIR)
    set(B_OUTPUT_DIR ${CMAKE_BINARY_DIR})
  endif()
  if(NOT B_COMPONENT)
    set(B_COMPONENT ${B_NAME})
  endif()

  if(NOT B_VERSION)
    set(B_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT B_VERSION)
    set(B_VERSION 0.0.0)  # a project without a version
  endif()
  if(NOT B_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
    message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): VERSION must start with a digit and hold only letters, digits, . + ~, got '${B_VERSION}'")
  endif()
  if(NOT "${B_BUILD}" STREQUAL "" AND NOT B_BUILD MATCHES "^-?[0-9]+$")
    message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): BUILD must be a whole number, got '${B_BUILD}'")
  endif()
  set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${B_NAME}.metainfo.xml)
  _orvan_write_metainfo(${metainfo} ID "${B_ID}" NAME "${B_LONG_NAME}" SUMMARY "${B_COMMENT}"
    VERSION ${B_VERSION} BUILD "${B_BUILD}" DATE "${B_RELEASE_DATE}" DEVELOPER "${B_DEVELOPER}"
    LICENSE "${B_LICENSE}" HOMEPAGE "${B_HOMEPAGE}" BINARY ${B_NAME}
    DESCRIPTION ${B_DESCRIPTION} CONTENT_RATING ${B_CONTENT_RATING})

  set(app ${B_OUTPUT_DIR}/${B_NAME}.app)
  set(resources ${app}/Contents/Resources)
  if(B_WINDOW_ICON)
    set(window_icon_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${B_WINDOW_ICON} ${resources}/orvan-icon.png)
    set(window_icon_depends ${B_WINDOW_ICON})
  elseif(ORVAN_RSVG_CONVERT)
    set(window_icon_commands COMMAND ${ORVAN_RSVG_CONVERT} -w 128 -h 128 -o ${resources}/orvan-icon.png ${B_ICON})
    set(window_icon_depends ${B_ICON})
  endif()
  # What the launcher reads of its bundle at run time (launcher/desktop.cc).
  if(B_NO_CRASH_NOTICE)
    set(crash_notice no)
  else()
    set(crash_notice yes)
  endif()
  if("${B_WINDOW_SCALE}" STREQUAL "")
    set(B_WINDOW_SCALE auto)
  elseif(NOT B_WINDOW_SCALE MATCHES "^(auto|[1-8])$")
    message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): WINDOW_SCALE is auto or a whole number from 1 to 8, got '${B_WINDOW_SCALE}'")
  endif()
  _orvan_portable_frameworks(${B_NAME} "${B_FRAMEWORKS}" frameworks portable_conf)
  set(bundle_conf ${CMAKE_CURRENT_BINARY_DIR}/${B_NAME}-orvan-bundle.conf)
  file(CONFIGURE OUTPUT ${bundle_conf} CONTENT
    "# Made by orvan_add_bundle: what the launcher needs to know of this bundle.\nid=${B_ID}\ncrash-notice=${crash_notice}\nwindow-scale=${B_WINDOW_SCALE}\n${portable_conf}")
  set(copy_frameworks "")
  set(framework_paths "")
  if(frameworks)
    list(APPEND copy_frameworks COMMAND ${CMAKE_COMMAND} -E rm -rf ${app}/Contents/Frameworks
                                COMMAND ${CMAKE_COMMAND} -E make_directory ${app}/Contents/Frameworks)
    foreach(file IN LISTS frameworks)
      get_filename_component(name ${file} NAME)
      list(APPEND copy_frameworks COMMAND ${CMAKE_COMMAND} -E copy ${file} ${app}/Contents/Frameworks/${name})
      list(APPEND framework_paths ${app}/Contents/Frameworks/${name})
    endforeach()
  endif()
  set(copy_resources "")
  set(resource_paths "")
  foreach(item IN LISTS B_RESOURCES)
    get_filename_component(path ${item} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${path} NAME)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): resource ${path} does not exist")
    endif()
    if(name MATCHES "^(zizuzo\\.so|orvan-bundle\\.conf|orvan-icon\\.png)$" OR
       (name STREQUAL "uninstall.log" AND NOT B_NO_UNINSTALL_LIST))
      message(FATAL_ERROR "orvan_add_bundle(NAME ${B_NAME}): the bundle makes ${name} itself; rename the resource ${path}")
    endif()
    if(IS_DIRECTORY ${path})
      list(APPEND copy_resources COMMAND ${CMAKE_COMMAND} -E copy_directory ${path} ${resources}/${name})
    else()
      list(APPEND copy_resources COMMAND ${CMAKE_COMMAND} -E copy_if_different ${path} ${resources}/${name})
    endif()
    list(APPEND resource_paths ${path})
  endforeach()

  # Installed with the resources, from the built bundle.
  list(APPEND resource_paths ${resources}/orvan-bundle.conf)
  if(window_icon_commands)
    list(APPEND resource_paths ${resources}/orvan-icon.png)
  endif()

  _orvan_portable_check_command(${app} check_portable)
  add_custom_target(${B_NAME}_bundle ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${app}/Contents/MacOS ${resources}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${launcher_file} ${app}/Contents/MacOS/${B_NAME}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${B_ENGINE}> ${resources}/zizuzo.so
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${bundle_conf} ${resources}/orvan-bundle.conf
    ${window_icon_commands}
    ${copy_resources}
    ${copy_frameworks}
    ${check_portable}
    DEPENDS ${launcher_depends} ${B_ENGINE} ${bundle_conf} ${window_icon_depends} ${frameworks}
    COMMENT "Bundle ${B_NAME}.app"
    VERBATIM)
  # What the installer and package modules need to know of the bundle.
  set_target_properties(${B_NAME}_bundle PROPERTIES
    ORVAN_NAME ${B_NAME} ORVAN_ID ${B_ID} ORVAN_LONG_NAME "${B_LONG_NAME}"
    ORVAN_COMMENT "${B_COMMENT}" ORVAN_VERSION ${B_VERSION} ORVAN_COMPONENT ${B_COMPONENT}
    ORVAN_METAINFO ${metainfo} ORVAN_NO_INSTALL "${B_NO_INSTALL}")

  if(B_NO_INSTALL)
    return()
  endif()
  # The install runs a script of its own: where things go depends on the
  # prefix and DESTDIR given at install time, and the uninstall list must
  # name the paths the install really put down.
  if(B_NO_UNINSTALL_LIST)
    set(uninstall_list 0)
  else()
    set(uninstall_list 1)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${B_NAME}-install.cmake)
  file(CONFIGURE OUTPUT ${script} CONTENT [==[
# Made by orvan_add_bundle; run by `cmake --install`.
set(ORVAN_NAME [=[@B_NAME@]=])
set(ORVAN_LONG_NAME [=[@B_LONG_NAME@]=])
set(ORVAN_COMMENT [=[@B_COMMENT@]=])
set(ORVAN_ID [=[@B_ID@]=])
set(ORVAN_ICON [=[@B_ICON@]=])
set(ORVAN_CATEGORIES [=[@B_CATEGORIES@]=])
set(ORVAN_MIME_TYPES [=[@B_MIME_TYPES@]=])
set(ORVAN_MIME_INFO [=[@B_MIME_INFO@]=])
set(ORVAN_BUILT_APP [=[@app@]=])
set(ORVAN_RESOURCES [=[@resource_paths@]=])
set(ORVAN_FRAMEWORKS [=[@framework_paths@]=])
set(ORVAN_UNINSTALL_LIST @uninstall_list@)
set(ORVAN_BUNDLE_INSTALL_DIR [=[@ORVAN_BUNDLE_INSTALL_DIR@]=])
set(ORVAN_DESKTOP_TEMPLATE [=[@packaging_dir@/orvan-game.desktop.in]=])
set(ORVAN_METAINFO [=[@metainfo@]=])
include([=[@cmake_dir@/OrvanInstallBundle.cmake]=])
]==] @ONLY)
  install(SCRIPT ${script} COMPONENT ${B_COMPONENT})
endfunction()
