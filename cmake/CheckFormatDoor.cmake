# Keeps the format library the one door to a TOLM file. Run as a script:
#   cmake -DNERITH_TREE=<source tree> [-DNERITH_LINKS=<links file>]
#         [-DNERITH_BUILD=<build> -DNERITH_NINJA=<ninja> | -DNERITH_DEPS=<`ninja -t deps` output> -DNERITH_BUILD=<build>]
#         -P cmake/CheckFormatDoor.cmake
# and fails, naming every place, when
# - a C or C++ file (any extension) outside format/ (app/, bench/, infer/, json/, tools/, utf8/) includes
#   <sqlite3.h> or one of the format library's private headers (its src/ folder), by any path, or names
#   SQLite's API (an identifier "sqlite3_…" or the type "sqlite3", as an extern "C" declaration of its own
#   would);
# - what the compiler included for an object of a target outside format/ (the build's dependency log, so an
#   include through a macro or through another header counts too) holds <sqlite3.h> or a private header;
# - a file of the program or of the libraries (app/src/, infer/, format/src/, format/include/) includes the
#   test-support header tolm/format/testing/…;
# - a public header of the format library (format/include/, format/testing/include/) includes <sqlite3.h> or
#   anything but another public header (its own or the JSON layer's, json/include/);
# - the program or the inference library (app/src/, infer/) holds an SQL statement's keyword as a whole
#   upper-case word (SELECT, INSERT, UPDATE, DELETE, CREATE TABLE, PRAGMA) on a line that is neither a comment
#   nor a preprocessor line, or an SQL statement's opening in any letter case ("select … from" with columns
#   that are names, numbers, strings or calls, aliased or not, "insert into", "replace into", "update … set",
#   "delete from", "create table", "pragma name", …) outside comments, also when its words are split over
#   adjacent string literals or over the lines of a raw string;
# - the links file (the program's targets and what each links, written by configure: cmake/Links.cmake)
#   shows the program linking the test-support targets or GoogleTest, or a target other than the format
#   library linking SQLite by any name (an imported target, a pkg-config target, a library's path, a flag).
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake")
if(NOT NERITH_TREE)
  message(FATAL_ERROR "set NERITH_TREE to the source tree to check")
endif()

set(problems "")
set(sources_glob ${nerith_source_globs})

# The private headers by name: a file outside format/ may not include one under any path.
file(GLOB private_paths RELATIVE "${NERITH_TREE}/format/src" "${NERITH_TREE}/format/src/*.h")
set(private_names "")
foreach(name IN LISTS private_paths)
  string(REPLACE "." "\\." name "${name}")
  list(APPEND private_names "${name}")
endforeach()
list(JOIN private_names "|" private_alternatives)

function(check_includes_outside file)
  file(STRINGS "${file}" api REGEX "(^|[^A-Za-z0-9_])(sqlite3_[A-Za-z0-9_]|(struct|class)[ \t]+sqlite3([^A-Za-z0-9_]|$))")
  foreach(line IN LISTS api)
    if(NOT line MATCHES "^[ \t]*(//|/?\\*)")
      string(STRIP "${line}" line)
      string(REPLACE ";" "" line "${line}")
      list(APPEND problems "${file}: names SQLite's API: ${line}")
    endif()
  endforeach()
  includes_of("${file}" includes)
  foreach(target IN LISTS includes)
    if(target STREQUAL "sqlite3.h" OR target MATCHES "(^|/)format/src/")
      list(APPEND problems "${file}: includes ${target}")
    elseif(private_alternatives AND target MATCHES "^tolm/format/(${private_alternatives})$")
      list(APPEND problems "${file}: includes the private header ${target}")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

foreach(folder app bench infer json tools utf8)
  set(patterns "")
  foreach(glob IN LISTS sources_glob)
    list(APPEND patterns "${NERITH_TREE}/${folder}/${glob}")
  endforeach()
  file(GLOB_RECURSE files ${patterns})
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "/node_modules/")
      check_includes_outside("${file}")
    endif()
  endforeach()
endforeach()

foreach(include_dir format/include format/testing/include)
  file(GLOB_RECURSE headers "${NERITH_TREE}/${include_dir}/*.h")
  list(SORT headers)
  foreach(header IN LISTS headers)
    file(STRINGS "${header}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
      if(NOT EXISTS "${NERITH_TREE}/format/include/${target}" AND NOT EXISTS "${NERITH_TREE}/format/testing/include/${target}"
         AND NOT EXISTS "${NERITH_TREE}/json/include/${target}")
        list(APPEND problems "${header}: a public header includes \"${target}\", which is not public")
      endif()
    endforeach()
    file(STRINGS "${header}" raw REGEX "^[ \t]*#[ \t]*include[ \t]*<sqlite3\\.h>")
    if(raw)
      list(APPEND problems "${header}: a public header includes <sqlite3.h>")
    endif()
  endforeach()
endforeach()

# The C and C++ files under the given folders of the tree, sorted.
function(sources_under out)
  set(patterns "")
  foreach(folder IN LISTS ARGN)
    foreach(glob IN LISTS sources_glob)
      list(APPEND patterns "${NERITH_TREE}/${folder}/${glob}")
    endforeach()
  endforeach()
  file(GLOB_RECURSE files ${patterns})
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

sources_under(files app/src infer format/src format/include)
foreach(file IN LISTS files)
  includes_of("${file}" includes)
  foreach(target IN LISTS includes)
    if(target MATCHES "tolm/format/testing/")
      list(APPEND problems "${file}: includes the test-support header ${target}")
    endif()
  endforeach()
endforeach()

sources_under(files app/src infer)
set(word "(^|[^A-Za-z0-9_])(SELECT|INSERT|UPDATE|DELETE|CREATE[ \t]+TABLE|PRAGMA)([^A-Za-z0-9_]|$)")
# Statement openings, matched on the lower-cased text of a whole file without its comments and preprocessor
# lines, where the words may be parted by white space, line breaks and the quotes of adjacent string literals:
# a query's, then the others' (two expressions, for the regular expressions' limit of nine groups).
set(gap "[ \t\r\n\"]+")
set(id "[a-z_][a-z0-9_.]*")
# A column: a name, a number, a string constant or a call, with an alias after "as".
set(column "[a-z0-9_*('][^ \t\r\n\",]*(${gap}as${gap}${id})?")
set(query "(^|[^a-z0-9_])select${gap}(distinct${gap}|all${gap})?${column}([ \t\r\n\"]*,[ \t\r\n\"]*${column})*${gap}from${gap}")
set(statement "(^|[^a-z0-9_])(insert${gap}(or${gap}[a-z]+${gap})?into${gap}|replace${gap}into${gap}|update${gap}${id}${gap}set${gap}|delete${gap}from${gap}|(create|drop)${gap}(temp[a-z]*${gap}|unique${gap}|virtual${gap})?(table|index|view|trigger)${gap}|alter${gap}table${gap}|pragma${gap}${id}|attach${gap}database${gap})")
foreach(file IN LISTS files)
  set(found FALSE)
  file(STRINGS "${file}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(//|/?\\*|#)")
      continue()
    endif()
    if(line MATCHES "${word}")
      string(STRIP "${line}" line)
      # A ";" would split the entry in two list items.
      string(REPLACE ";" "" line "${line}")
      list(APPEND problems "${file}: SQL outside the format library: ${line}")
      set(found TRUE)
    endif()
  endforeach()
  if(found)
    continue()
  endif()
  file(READ "${file}" text)
  string(TOLOWER "\n${text}" text)
  # Preprocessor lines ("#pragma once") hold no statement.
  string(REGEX REPLACE "\n[ \t]*#[^\n]*" "\n" text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX MATCHALL "${query}" openings "${text}")
  string(REGEX MATCHALL "${statement}" others "${text}")
  foreach(opening IN LISTS openings others)
    string(REGEX REPLACE "[ \t\r\n\"]+" " " opening "${opening}")
    string(STRIP "${opening}" opening)
    list(APPEND problems "${file}: SQL outside the format library: ${opening}")
  endforeach()
endforeach()

# What the compiler included for the objects of every target outside format/.
get_filename_component(private_folder "${NERITH_TREE}/format/src" ABSOLUTE)
read_compiled(compiled "sqlite3\\.h|/format/src/")
foreach(target IN LISTS compiled_targets)
  if(compiled_${target}_folder MATCHES "^format/")
    continue()
  endif()
  foreach(path IN LISTS compiled_${target})
    string(FIND "${path}" "${private_folder}/" private)
    if(path MATCHES "/sqlite3\\.h$")
      list(APPEND problems "compiled: ${target} read ${path}")
    elseif(private EQUAL 0)
      file(RELATIVE_PATH shown "${NERITH_TREE}" "${path}")
      list(APPEND problems "compiled: ${target} read the private header ${shown}")
    endif()
  endforeach()
endforeach()

if(NERITH_LINKS)
  read_links("${NERITH_LINKS}" links)
  foreach(target IN LISTS links_targets)
    foreach(item IN LISTS links_${target})
      if(item MATCHES "^(tolm_format_testing|tolm_format_test_support|tolm_infer_test_support|tolm_docgen|GTest::.*)$")
        list(APPEND problems "links: the program's ${target} links ${item}")
      elseif(NOT target STREQUAL "tolm_format")
        string(TOLOWER "${item}" lower)
        if(lower MATCHES "sqlite")
          list(APPEND problems "links: ${target} links SQLite (${item})")
        endif()
      endif()
    endforeach()
  endforeach()
endif()

report_problems("${problems}" "format door" "Only the format library may reach a TOLM file's SQL (see above).")
message(STATUS "The format library is the one door to a TOLM file.")
