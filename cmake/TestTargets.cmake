# How test programs and their support libraries are compiled (the tests are about half of what a build
# compiles):
# - with line tables only (-g1): enough for a failing test's backtrace and for the sanitizers' reports, and
#   much cheaper to compile than full debug information; the program and the libraries keep the build
#   type's flags;
# - with NERITH_UNITY_BUILD, in batches of NERITH_UNITY_BATCH sources, each batch one translation unit: the
#   headers every test includes (GoogleTest, the JSON library, the standard library) are then parsed once a
#   batch instead of once a file. Helpers in the anonymous namespaces of a program's test files therefore
#   share one scope within a batch and need names of their own.
# Called once at the end of the top-level CMakeLists.txt, when every target exists.
option(NERITH_UNITY_BUILD "Compile the test programs in batches of sources (faster full builds)" ON)
set(NERITH_UNITY_BATCH 8 CACHE STRING "How many sources of a test program one unity batch holds")

function(nerith_test_targets dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "(_tests|_test_support)$" AND NOT type STREQUAL "INTERFACE_LIBRARY"
       OR target MATCHES "_ventana$" AND type STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE -g1 $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
      if(NERITH_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NERITH_UNITY_BATCH})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    nerith_test_targets("${subdir}")
  endforeach()
endfunction()
