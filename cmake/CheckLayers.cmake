# Keeps the program's layers in their order. Run as a script:
#   cmake -DNERITH_TREE=<source tree> [-DNERITH_LINKS=<links file>] -P cmake/CheckLayers.cmake
# and fails, naming every place, when a C or C++ file of a layer of app/src/ includes a header of a layer it
# may not use, or a library it must not know, or when the links file (what configure writes of the program's
# links: cmake/Links.cmake) shows a layer's library linking a layer above it. Each layer uses its own folder
# and those below it (the program's start-up, app/src/*.cpp, may use all):
#   ventana    none; and knows nothing of documents: no tolm/format/ or tolm/infer/ header
#   nucleo     none; and knows nothing of GTK: no gtk/, gdk/, webkit2/ or libsoup/ header
#   ia         nucleo; nothing of GTK
#   comandos   ventana, nucleo, ia; nothing of GTK
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake")
if(NOT NERITH_TREE)
  message(FATAL_ERROR "set NERITH_TREE to the source tree to check")
endif()

set(layers ventana nucleo ia comandos)
set(uses_ventana "")
set(uses_nucleo "")
set(uses_ia nucleo)
set(uses_comandos ventana nucleo ia)
set(forbidden_ventana "^tolm/(format|infer)/")
set(gtk "^(gtk|gdk|webkit2|libsoup|JavaScriptCore)/")
set(forbidden_nucleo "${gtk}")
set(forbidden_ia "${gtk}")
set(forbidden_comandos "${gtk}")
# The libraries of each layer.
set(libraries_ventana nerith_ventana nerith_ventana_gtk)
set(libraries_nucleo nerith_nucleo)
set(libraries_ia nerith_ia)
set(libraries_comandos nerith_comandos)

set(problems "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files "${NERITH_TREE}/app/src/${layer}/*.c" "${NERITH_TREE}/app/src/${layer}/*.cpp"
       "${NERITH_TREE}/app/src/${layer}/*.h" "${NERITH_TREE}/app/src/${layer}/*.hpp")
  list(SORT files)
  foreach(file IN LISTS files)
    includes_of("${file}" includes)
    foreach(target IN LISTS includes)
      # A path that climbs out of the layer's folder counts for the folder it reaches.
      if(target MATCHES "^\\.")
        get_filename_component(folder "${file}" DIRECTORY)
        get_filename_component(reached "${folder}/${target}" ABSOLUTE)
        file(RELATIVE_PATH target "${NERITH_TREE}/app/src" "${reached}")
      endif()
      string(REGEX MATCH "^[^/]+" first "${target}")
      if(first IN_LIST layers AND NOT first STREQUAL layer AND NOT first IN_LIST uses_${layer})
        list(APPEND problems "${file}: the layer ${layer}/ includes ${target}")
      elseif(target MATCHES "${forbidden_${layer}}")
        list(APPEND problems "${file}: the layer ${layer}/ includes ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(NERITH_LINKS)
  read_links("${NERITH_LINKS}" links)
  foreach(layer IN LISTS layers)
    foreach(target IN LISTS libraries_${layer})
      foreach(item IN LISTS links_${target})
        foreach(other IN LISTS layers)
          if(item IN_LIST libraries_${other} AND NOT other STREQUAL layer AND NOT other IN_LIST uses_${layer})
            list(APPEND problems "links: ${target} of the layer ${layer}/ links ${item}")
          endif()
        endforeach()
        if(layer STREQUAL "ventana" AND item MATCHES "^tolm_(format|infer)$")
          list(APPEND problems "links: ${target} of the layer ventana/ links ${item}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()

report_problems("${problems}" "layers" "A layer of the program uses one it may not (see above).")
message(STATUS "Each layer of the program uses only those below it.")
