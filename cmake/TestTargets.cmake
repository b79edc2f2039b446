# Test programs and their support libraries are compiled with line tables only (-g1): enough for a failing
# test's backtrace and for the sanitizers' reports, and much cheaper to compile than full debug information
# (the tests are about half of what a build compiles). The program and the libraries keep the build type's
# flags. Called once at the end of the top-level CMakeLists.txt, when every target exists.
function(nerith_test_debug_info dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "(_tests|_ventana|_test_support)$" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -g1)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    nerith_test_debug_info("${subdir}")
  endforeach()
endfunction()
