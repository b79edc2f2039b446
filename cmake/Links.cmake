# Writes what the program's targets link, for the checks that keep the program's boundaries (the format
# library's door, the app's layers): nerith_write_links(<file> <target>...) follows the link libraries of the
# given targets, and of every target they reach, and writes one line per target of ours (not imported),
#   <target> -> <what it links directly, by commas>
# Call it once every target is defined. An item written with generator expressions counts for every name it
# may link, whatever its conditions say (nerith_link_names), so that no configuration hides a link.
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
      if(NOT items)
        continue()
      endif()
      # A ";" inside an expression splits it over list items: put each expression back together first.
      set(item "")
      foreach(piece IN LISTS items)
        if(item STREQUAL "")
          set(item "${piece}")
        else()
          string(APPEND item ";${piece}")
        endif()
        string(REGEX MATCHALL "\\$<" opened "${item}")
        string(REGEX MATCHALL ">" closed "${item}")
        list(LENGTH opened opened)
        list(LENGTH closed closed)
        if(opened GREATER closed)
          continue()
        endif()
        nerith_link_names("${item}" names)
        set(item "")
        foreach(name IN LISTS names)
          if(NOT name MATCHES "^::@" AND NOT name IN_LIST linked)
            list(APPEND linked "${name}")
          endif()
        endforeach()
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

# Sets `out` to the names a link item may link: the item itself, or for one written with generator
# expressions every value they hold, with what only chooses (a configuration, a platform, a comparison, a
# condition's own words) left out: "$<$<CONFIG:Debug>:a;b>" and "$<IF:$<BOOL:${X}>,a,b>" both give a and b.
function(nerith_link_names item out)
  if(NOT item MATCHES "\\$<")
    set(${out} "${item}" PARENT_SCOPE)
    return()
  endif()
  set(conditions "BOOL|NOT|AND|OR|STREQUAL|EQUAL|IN_LIST|VERSION_[A-Z_]+|PATH_EQUAL|TARGET_EXISTS|CONFIG|PLATFORM_ID|[A-Z_]+_COMPILER_(ID|VERSION|FRONTEND_VARIANT)|COMPILE_LANG(UAGE|_AND_ID)|LINK_LANG(UAGE|_AND_ID)|COMPILE_FEATURES|TARGET_POLICY")
  # Conditions go from the innermost out.
  while(TRUE)
    string(REGEX REPLACE "\\$<(${conditions})(:[^$<>]*)?>" "" rest "${item}")
    if(rest STREQUAL item)
      break()
    endif()
    set(item "${rest}")
  endwhile()
  # The words of the expressions that remain ("$<LINK_ONLY:", "$<IF:", "$<TARGET_NAME_IF_EXISTS:") and their
  # punctuation part the values; a "::" is part of a name.
  string(ASCII 1 colons)
  string(REPLACE "::" "${colons}" item "${item}")
  string(REGEX REPLACE "\\$<[A-Za-z0-9_]*:?|[>,:;]" ";" item "${item}")
  string(REPLACE "${colons}" "::" item "${item}")
  list(REMOVE_ITEM item "")
  set(${out} "${item}" PARENT_SCOPE)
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

# The test <name>.links of a boundary check: configures the small project cmake/tests/links, whose targets link
# through generator expressions what the checks forbid, which writes its links with nerith_write_links and
# runs the check `script` over them; passes when the output holds `expected` (a regular expression: the links
# file as written, then the check's findings) and nothing matching `clean`.
function(nerith_add_links_check name script label expected clean)
  add_test(NAME ${name}.links
    COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}/cmake/tests/links" -B "${CMAKE_CURRENT_BINARY_DIR}/${name}.links"
            -G "${CMAKE_GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
            "-DNERITH_CHECK=${PROJECT_SOURCE_DIR}/cmake/${script}")
  set_tests_properties(${name}.links PROPERTIES LABELS "${label}" PASS_REGULAR_EXPRESSION "${expected}"
                                                FAIL_REGULAR_EXPRESSION "${clean}")
endfunction()
