# Writes what the program's targets link, for the checks that keep the program's boundaries (the format
# library's door, the app's layers): nerith_write_links(<file> <target>...) follows the link libraries of the
# given targets, and of every target they reach, and writes one line per target of ours (not imported),
#   <target> -> <what it links directly, by commas>
# Call it once every target is defined. Only the link-only and build-interface wrappers of generator
# expressions are seen through; other expressions are left out.
function(nerith_write_links file)
  set(pending ${ARGN})
  set(seen "")
  set(text "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST seen OR NOT TARGET "${target}")
      continue()
    endif()
    list(APPEND seen "${target}")
    get_target_property(imported "${target}" IMPORTED)
    get_target_property(type "${target}" TYPE)
    set(linked "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND property STREQUAL "LINK_LIBRARIES")
        continue()
      endif()
      get_target_property(items "${target}" ${property})
      foreach(item IN LISTS items)
        string(REGEX REPLACE "^\\$<(LINK_ONLY|BUILD_INTERFACE):(.*)>$" "\\2" item "${item}")
        if(item AND NOT item MATCHES "^(::@|\\$<)" AND NOT item IN_LIST linked)
          list(APPEND linked "${item}")
        endif()
      endforeach()
    endforeach()
    list(APPEND pending ${linked})
    if(NOT imported)
      list(JOIN linked "," joined)
      string(APPEND text "${target} -> ${joined}\n")
    endif()
  endwhile()
  file(CONFIGURE OUTPUT "${file}" CONTENT "${text}")
endfunction()

# The tests of a boundary check run as a script (cmake/Check<…>.cmake), labelled `label`: <name> runs it over
# the source tree, the program's links and what the compiler included, <name>.catches over `tree`, a small
# tree that breaks each rule (with its own links.txt, and deps.txt: what `ninja -t deps` would print of a build
# in `tree`/build), and passes when the output is exactly `expected` (a regular expression) and names
# nothing of the tree's files that keep within the rules, `clean` (a regular expression).
function(nerith_add_check name script label tree expected clean)
  # What the compiler included comes from ninja's dependency log; other generators keep none to read.
  set(compiled "")
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(compiled -DNERITH_BUILD=${PROJECT_BINARY_DIR} -DNERITH_NINJA=${CMAKE_MAKE_PROGRAM})
  endif()
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}" -DNERITH_TREE=${PROJECT_SOURCE_DIR} -DNERITH_LINKS=${PROJECT_BINARY_DIR}/nerith-links.txt
            ${compiled} -P ${PROJECT_SOURCE_DIR}/cmake/${script})
  add_test(NAME ${name}.catches
    COMMAND "${CMAKE_COMMAND}" -DNERITH_TREE=${tree} -DNERITH_LINKS=${tree}/links.txt -DNERITH_DEPS=${tree}/deps.txt
            -DNERITH_BUILD=${tree}/build -P ${PROJECT_SOURCE_DIR}/cmake/${script})
  set_tests_properties(${name} ${name}.catches PROPERTIES LABELS "${label}")
  set_tests_properties(${name}.catches PROPERTIES PASS_REGULAR_EXPRESSION "${expected}"
                                                  FAIL_REGULAR_EXPRESSION "${clean}")
endfunction()
