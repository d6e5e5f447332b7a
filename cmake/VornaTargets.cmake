# The system's libraries and programs. Each names its folder, its sources (relative to the
# folder) and the targets of the system it uses; those USES are the arrows between the folders,
# and the build holds every target to them:
# - at configuration, each #include "<folder>/..." in a target's sources and in the headers of
#   the same names must name its own folder or the folder of a target in USES (a folder reached
#   only through another target is not enough);
# - at build time, <name>_arrows links a library's whole archive with nothing but what USES
#   brings, so a call into a library that it does not name is an undefined reference.

# Fails the configuration when a source of target `name` includes from a folder
# outside `allowed`.
function(vorna_check_includes name sources allowed)
  set(files)
  foreach(src ${sources})
    list(APPEND files ${src})
    string(REGEX REPLACE "\\.cc$" ".h" header ${src})
    if(NOT header STREQUAL src AND EXISTS ${header})
      list(APPEND files ${header})
    endif()
  endforeach()
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"(.*)/[^/]*\".*" "\\1" folder "${line}")
      if(folder STREQUAL line)
        continue()  # a name without a folder
      endif()
      if(NOT folder IN_LIST allowed)
        message(FATAL_ERROR "${file} includes from ${folder}/, which ${name} does not use "
                            "(USES gives: ${allowed})")
      endif()
    endforeach()
  endforeach()
endfunction()

# Records sources as belonging to a target, for vorna_check_listed.
function(vorna_note_sources)
  set_property(GLOBAL APPEND PROPERTY VORNA_LISTED_SOURCES ${ARGN})
endfunction()

# Fails the configuration when a .cc file below one of the folders belongs to no target: with
# explicit source lists, a file left out of its list would otherwise be neither built nor run.
function(vorna_check_listed)
  get_property(listed GLOBAL PROPERTY VORNA_LISTED_SOURCES)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE sources ${PROJECT_SOURCE_DIR}/${folder}/*.cc)
    foreach(src ${sources})
      if(NOT src IN_LIST listed)
        file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${src})
        message(FATAL_ERROR "${name} belongs to no target: add it to the SOURCES of its folder's "
                            "CMakeLists.txt (a test: a vorna_test() line in tests/CMakeLists.txt)")
      endif()
    endforeach()
  endforeach()
endfunction()

# The folders of the targets in USES, plus `dir` itself, into `out`.
function(vorna_allowed_folders out dir)
  set(allowed ${dir})
  foreach(dep ${ARGN})
    if(TARGET ${dep})
      get_target_property(dep_dir ${dep} VORNA_DIR)
      if(dep_dir)
        list(APPEND allowed ${dep_dir})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# vorna_library(<name> DIR <folder> SOURCES <files...> [USES <targets...>] [PRIVATE <libs...>])
# A static library; USES is linked publicly (their types appear in its headers), PRIVATE holds
# outside libraries it needs only in its sources.
function(vorna_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR" "SOURCES;USES;PRIVATE")
  list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/${arg_DIR}/)
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_USES} PRIVATE ${arg_PRIVATE})
  set_target_properties(${name} PROPERTIES VORNA_DIR ${arg_DIR})
  vorna_note_sources(${arg_SOURCES})
  vorna_allowed_folders(allowed ${arg_DIR} ${arg_USES})
  vorna_check_includes(${name} "${arg_SOURCES}" "${allowed}")
  # The release build makes only what it ships.
  if(NOT VORNA_STATIC)
    add_executable(${name}_arrows ${PROJECT_SOURCE_DIR}/cmake/arrow_check.cc)
    target_link_libraries(${name}_arrows PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
  endif()
endfunction()

# vorna_program(<name> DIR <folder> SOURCES <files...> [USES <targets...>] [PRIVATE <libs...>]
#               [ALSO <folders...>])
# An executable; its own link is the check of its calls. ALSO names further folders whose
# headers it may include without a library (a test's reference code in a fuzz target).
function(vorna_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR" "SOURCES;USES;PRIVATE;ALSO")
  list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/${arg_DIR}/)
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_USES} ${arg_PRIVATE})
  vorna_note_sources(${arg_SOURCES})
  vorna_allowed_folders(allowed ${arg_DIR} ${arg_USES})
  list(APPEND allowed ${arg_ALSO})
  vorna_check_includes(${name} "${arg_SOURCES}" "${allowed}")
endfunction()
