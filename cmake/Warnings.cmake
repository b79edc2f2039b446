# Project-wide compile settings for our own targets (third-party code is added as SYSTEM and not affected).
add_library(nerith_options INTERFACE)
target_compile_options(nerith_options INTERFACE -Wall -Wextra -Wpedantic)
if(NERITH_WERROR)
  target_compile_options(nerith_options INTERFACE -Werror)
endif()
if(NERITH_SANITIZE)
  target_compile_options(nerith_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(nerith_options INTERFACE -fsanitize=address,undefined)
endif()
if(NERITH_FUZZ)
  # Coverage for libFuzzer in every file of ours; the fuzz targets link libFuzzer's main themselves.
  target_compile_options(nerith_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
# Debug information: line tables only (-g1), enough for backtraces, the sanitizers' reports and profiles to name
# files and lines, and about a quarter cheaper to compile than full information (variables and types for a
# debugger), which NERITH_FULL_DEBUG_INFO gives back.
option(NERITH_FULL_DEBUG_INFO "Full debug information (for a debugger) instead of line tables only" OFF)
if(NOT NERITH_FULL_DEBUG_INFO)
  target_compile_options(nerith_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()
