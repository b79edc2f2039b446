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
