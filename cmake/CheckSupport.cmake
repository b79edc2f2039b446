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

# Reads what the compiler included, file by file, for every object of a build: ninja's dependency log as
# `ninja -t deps` prints it, taken from the file NERITH_DEPS (the checks' own tests) or from the build
# NERITH_BUILD through NERITH_NINJA. Only the lines matching `keep` (a regular expression on the logged path)
# are kept. Sets <prefix>_targets to the targets whose objects were logged, <prefix>_<target> to the files
# those objects included (absolute paths outside the build folder) and <prefix>_<target>_folder to the build
# folder the target's objects lie in, relative to the build ("format/", "app/src/nucleo/", …). Without a log
# (a build by another generator than Ninja) <prefix>_targets is empty.
function(read_compiled prefix keep)
  set(deps "${NERITH_DEPS}")
  if(NOT deps AND NERITH_NINJA AND NERITH_BUILD AND EXISTS "${NERITH_BUILD}/.ninja_deps")
    # One file per check, so that checks run side by side do not write over each other's.
    get_filename_component(check "${CMAKE_SCRIPT_MODE_FILE}" NAME_WE)
    set(deps "${NERITH_BUILD}/CMakeFiles/nerith-deps-${check}.txt")
    execute_process(COMMAND "${NERITH_NINJA}" -C "${NERITH_BUILD}" -t deps OUTPUT_FILE "${deps}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not read the build's dependency log")
    endif()
  endif()
  set(targets "")
  if(deps)
    get_filename_component(build "${NERITH_BUILD}" ABSOLUTE)
    file(STRINGS "${deps}" lines REGEX "^[^ \t]|${keep}")
    set(target "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ \t].*): #deps")
        set(target "")
        # A stale record speaks of an object's former sources.
        if(NOT line MATCHES "STALE" AND "${CMAKE_MATCH_1}" MATCHES "^(.*)CMakeFiles/([^/]+)\\.dir/")
          set(target "${CMAKE_MATCH_2}")
          if(NOT target IN_LIST targets)
            list(APPEND targets "${target}")
            set(folder_${target} "${CMAKE_MATCH_1}")
            set(files_${target} "")
          endif()
        endif()
      elseif(target)
        string(STRIP "${line}" path)
        get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${build}")
        string(FIND "${path}" "${build}/" inside)
        if(NOT inside EQUAL 0)
          list(APPEND files_${target} "${path}")
        endif()
      endif()
    endforeach()
  endif()
  foreach(target IN LISTS targets)
    list(REMOVE_DUPLICATES files_${target})
    list(SORT files_${target})
    set(${prefix}_${target} "${files_${target}}" PARENT_SCOPE)
    set(${prefix}_${target}_folder "${folder_${target}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_targets "${targets}" PARENT_SCOPE)
endfunction()

# What `target` reaches through the links file read by read_links(<file> <prefix>), itself left out: sets
# `out` to the list, and <out>_via_<item> to the target through which each item is first reached (empty for
# what `target` links itself).
function(links_reached prefix target out)
  set(reached "")
  set(pending "${target}")
  while(pending)
    list(POP_FRONT pending from)
    foreach(item IN LISTS ${prefix}_${from})
      if(item STREQUAL target OR item IN_LIST reached)
        continue()
      endif()
      list(APPEND reached "${item}")
      if(from STREQUAL target)
        set(${out}_via_${item} "" PARENT_SCOPE)
      else()
        set(${out}_via_${item} "${from}" PARENT_SCOPE)
      endif()
      list(APPEND pending "${item}")
    endforeach()
  endwhile()
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

# Every kind of C and C++ source and header, as globs.
set(nerith_source_globs *.c *.cc *.cpp *.cxx *.c++ *.h *.hh *.hpp *.hxx *.h++ *.inc *.inl *.ipp *.tpp)
