# Keeps the program's layers in their order. Run as a script:
#   cmake -DNERITH_TREE=<source tree> [-DNERITH_LINKS=<links file>]
#         [-DNERITH_BUILD=<build> -DNERITH_NINJA=<ninja> | -DNERITH_DEPS=<`ninja -t deps` output> -DNERITH_BUILD=<build>]
#         -P cmake/CheckLayers.cmake
# and fails, naming every place, when
# - a folder of app/src/ is none of the layers below (a new folder must be given a place here first);
# - a C or C++ file of a layer (any extension) writes an include of a layer it may not use, or of a library
#   it must not know;
# - what the compiler included for a layer's library (the build's dependency log, so an include through a
#   macro or another folder's header counts too) holds a header of a layer or folder it may not use, or of
#   such a library;
# - the links file (what configure writes of the program's links: cmake/Links.cmake) shows a layer's library
#   reaching a layer above it, or the shell's libraries reaching the format or inference library, directly
#   or through any target between them.
# Each layer uses its own folder and those below it. The program's start-up (app/src/main.cpp, app/src/arranque.*) may use all; the other
# files directly in app/src/ lie below every layer (the failure type, the bridge's JSON) and use none of them
# and nothing of GTK:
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

# What the compiler reads for each, by its path.
set(compiled_forbidden_ventana "/(format/include/tolm/format|infer/include/tolm/infer)/")
set(compiled_gtk "/(gtk-3\\.0|webkitgtk-4\\.1|libsoup-3\\.0)/")
set(compiled_forbidden_nucleo "${compiled_gtk}")
set(compiled_forbidden_ia "${compiled_gtk}")
set(compiled_forbidden_comandos "${compiled_gtk}")
# The libraries below every layer (app/src/*.h), which use none of them and nothing of GTK.
set(libraries_base nerith_json)

set(problems "")

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${NERITH_TREE}/app/src" "${NERITH_TREE}/app/src/*")
list(SORT folders)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${NERITH_TREE}/app/src/${folder}" AND NOT folder IN_LIST layers)
    list(APPEND problems "app/src/${folder}/ is no layer of the program")
  endif()
endforeach()

foreach(layer IN LISTS layers)
  set(patterns "")
  foreach(glob IN LISTS nerith_source_globs)
    list(APPEND patterns "${NERITH_TREE}/app/src/${layer}/${glob}")
  endforeach()
  file(GLOB_RECURSE files ${patterns})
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

set(startup main arranque)
set(patterns "")
foreach(glob IN LISTS nerith_source_globs)
  list(APPEND patterns "${NERITH_TREE}/app/src/${glob}")
endforeach()
file(GLOB base ${patterns})
list(SORT base)
foreach(file IN LISTS base)
  get_filename_component(stem "${file}" NAME_WE)
  if(stem IN_LIST startup)
    continue()
  endif()
  includes_of("${file}" includes)
  foreach(target IN LISTS includes)
    if(target MATCHES "^\\.")
      get_filename_component(reached "${NERITH_TREE}/app/src/${target}" ABSOLUTE)
      file(RELATIVE_PATH target "${NERITH_TREE}/app/src" "${reached}")
    endif()
    string(REGEX MATCH "^[^/]+" first "${target}")
    if(first IN_LIST layers OR target MATCHES "${gtk}")
      list(APPEND problems "${file}: app/src/${stem} lies below every layer and includes ${target}")
    endif()
  endforeach()
endforeach()

# What the compiler read for each layer's libraries: headers of the source tree by their folder under
# app/src/, the others by the rules above.
get_filename_component(app_src "${NERITH_TREE}/app/src" ABSOLUTE)
read_compiled(compiled "/app/src/|gtk-3\\.0/|webkitgtk-4\\.1/|libsoup-3\\.0/|/tolm/format/|/tolm/infer/")
foreach(layer IN LISTS layers ITEMS base)
  foreach(target IN LISTS libraries_${layer})
    foreach(path IN LISTS compiled_${target})
      string(FIND "${path}" "${app_src}/" inside)
      set(first "")
      if(inside EQUAL 0)
        file(RELATIVE_PATH relative "${app_src}" "${path}")
        if(relative MATCHES "^([^/]+)/")
          set(first "${CMAKE_MATCH_1}")
        endif()
      endif()
      if(first AND NOT first STREQUAL layer AND NOT first IN_LIST uses_${layer})
        list(APPEND problems "compiled: ${target} of the layer ${layer}/ read app/src/${relative}")
      elseif(layer STREQUAL "base" AND path MATCHES "${compiled_gtk}")
        list(APPEND problems "compiled: ${target} below every layer read ${path}")
      elseif(NOT layer STREQUAL "base" AND compiled_forbidden_${layer} AND path MATCHES "${compiled_forbidden_${layer}}")
        file(RELATIVE_PATH shown "${NERITH_TREE}" "${path}")
        if(shown MATCHES "^\\.\\./")
          set(shown "${path}")
        endif()
        list(APPEND problems "compiled: ${target} of the layer ${layer}/ read ${shown}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(NERITH_LINKS)
  read_links("${NERITH_LINKS}" links)
  foreach(layer IN LISTS layers ITEMS base)
    foreach(target IN LISTS libraries_${layer})
      links_reached(links "${target}" reached)
      foreach(item IN LISTS reached)
        set(through "")
        if(reached_via_${item})
          set(through " through ${reached_via_${item}}")
        endif()
        foreach(other IN LISTS layers)
          if(item IN_LIST libraries_${other} AND NOT other STREQUAL layer AND NOT other IN_LIST uses_${layer})
            list(APPEND problems "links: ${target} of the layer ${layer}/ links ${item}${through}")
          endif()
        endforeach()
        if(layer MATCHES "^(ventana|base)$" AND item MATCHES "^tolm_(format|infer)$")
          list(APPEND problems "links: ${target} of the layer ${layer}/ links ${item}${through}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()

report_problems("${problems}" "layers" "A layer of the program uses one it may not (see above).")
message(STATUS "Each layer of the program uses only those below it.")
