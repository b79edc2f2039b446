# How our own targets are compiled beyond the build type (the tests are about half of what a build compiles):
# - test programs and their support libraries with line tables only (-g1: enough for a failing test's
#   backtrace and for the sanitizers' reports) and, in an optimised tree, with -Og, a third cheaper to compile
#   than -O2 for tests that run as fast;
# - with NERITH_UNITY_BUILD, test programs and our static libraries in batches of NERITH_UNITY_BATCH sources,
#   each batch one translation unit: the headers every file includes (GoogleTest, the JSON library, the
#   standard library) are then parsed once a batch instead of once a file. Helpers in the anonymous namespaces
#   of one target's files therefore share one scope within a batch and need names of their own; a file whose
#   class keeps members of its private types, or that a program must be able to leave out of its link, is
#   marked SKIP_UNITY_BUILD_INCLUSION where its target is made. Third-party targets are left as they are.
# Called once at the end of the top-level CMakeLists.txt, when every target exists.
option(NERITH_UNITY_BUILD "Compile the test programs and libraries in batches of sources (faster full builds)" ON)
set(NERITH_UNITY_BATCH 8 CACHE STRING "How many sources one unity batch holds")

function(nerith_compile_settings dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "(_tests|_test_support)$" AND NOT type STREQUAL "INTERFACE_LIBRARY"
       OR target MATCHES "_ventana$" AND type STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE -g1 $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
      if(NERITH_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NERITH_UNITY_BATCH})
      endif()
    elseif(NERITH_UNITY_BUILD AND type STREQUAL "STATIC_LIBRARY")
      get_target_property(fuente ${target} SOURCE_DIR)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${fuente}" nuestra)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${fuente}" en_el_arbol)
      cmake_path(IS_PREFIX NERITH_DEPS_DIR "${fuente}" de_fuera)
      if(nuestra AND NOT en_el_arbol AND NOT de_fuera)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NERITH_UNITY_BATCH})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    nerith_compile_settings("${subdir}")
  endforeach()
endfunction()
