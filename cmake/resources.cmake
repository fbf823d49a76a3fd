# norvane_add_resources(<target> <folder> <resource prefix> <c name>)
# Embeds every file under <folder> into a static library with GResource. The file list is read at
# configure time (CONFIGURE_DEPENDS re-runs the glob when files come or go).
function(norvane_add_resources target folder prefix cname)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*)
  list(FILTER files EXCLUDE REGEX "(^|/)\\.|~$|\\.swp$")
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${prefix}\">\n")
  set(deps "")
  foreach(f IN LISTS files)
    string(REPLACE "&" "&amp;" fx "${f}")
    string(APPEND xml "    <file>${fx}</file>\n")
    list(APPEND deps ${folder}/${f})
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  set(xml_path ${CMAKE_CURRENT_BINARY_DIR}/${cname}.gresource.xml)
  file(CONFIGURE OUTPUT ${xml_path} CONTENT "${xml}")
  set(c_path ${CMAKE_CURRENT_BINARY_DIR}/${cname}_resources.c)
  add_custom_command(
    OUTPUT ${c_path}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${c_path} --sourcedir=${folder} --generate-source --manual-register
            --c-name ${cname} ${xml_path}
    DEPENDS ${xml_path} ${deps}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(${target} STATIC ${c_path})
  target_link_libraries(${target} PUBLIC PkgConfig::GLIB)
  set_source_files_properties(${c_path} PROPERTIES COMPILE_OPTIONS "-w")
endfunction()
