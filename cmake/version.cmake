# vesko_version_library(<target> <version>)
# The program version has one source, project(VERSION) in the top CMakeLists.txt. This makes the one
# translation unit that defines vesko::build_version() for <version> ("MAJOR.MINOR.PATCH") as an object
# library. The libraries that report the version link vesko_version; a program that links another one
# directly (its objects come ahead of every library on the link line) reports that other version, which
# is how a test build makes a second norvane of a newer version.
function(vesko_version_library target version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "vesko_version_library: '${version}' is not MAJOR.MINOR.PATCH")
  endif()
  set(VESKO_VERSION_TEXT ${version})
  set(VESKO_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(VESKO_VERSION_MINOR ${CMAKE_MATCH_2})
  set(VESKO_VERSION_PATCH ${CMAKE_MATCH_3})
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/src/common/version.cpp.in ${out} @ONLY)
  add_library(${target} OBJECT ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
