# What the boundary checks run as scripts share (cmake/CheckFormatDoor.cmake, cmake/CheckLayers.cmake).

# Reads the links file that configure writes (cmake/Links.cmake), one line per target of the program,
# "<target> -> <what it links, by commas>": sets <prefix>_targets to the targets in order and
# <prefix>_<target> to what each links.
function(read_links file prefix)
  set(targets "")
  file(STRINGS "${file}" lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " -> .*" "" target "${line}")
    string(REGEX REPLACE "^.* -> " "" linked "${line}")
    string(REPLACE "," ";" linked "${linked}")
    list(APPEND targets "${target}")
    set(${prefix}_${target} "${linked}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_targets "${targets}" PARENT_SCOPE)
endfunction()

# Prints every item of the list `problems` as "<label>: <problem>" with the checked tree's path left out,
# then fails with `summary`; does nothing when the list is empty.
function(report_problems problems label summary)
  if(NOT problems)
    return()
  endif()
  foreach(problem IN LISTS problems)
    string(REPLACE "${NERITH_TREE}/" "" problem "${problem}")
    message(NOTICE "${label}: ${problem}")
  endforeach()
  message(FATAL_ERROR "${summary}")
endfunction()

# The paths that the #include lines of `file` name, in order, whether written with <> or "".
function(includes_of file out)
  set(targets "")
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" target "${line}")
    list(APPEND targets "${target}")
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()
