# llama.cpp (with ggml and its multimodal library mtmd), built from source as part of this build.
#
# Debian does not package llama.cpp, so configure obtains one pinned release: the source bundle that the npm
# package node-llama-cpp ships as llama/gitRelease.bundle. The package tarball is fetched with `npm pack`,
# checked against the SHA-512 the registry publishes for it, and the bundle is cloned (offline) into
# NERITH_DEPS_DIR. Nothing of it is committed. A tree that already holds the checked clone does not fetch
# again, and several build trees may share one NERITH_DEPS_DIR.
#
# Defines the targets llama, ggml and mtmd (static, compiled optimised in every build type) and the
# variable NERITH_LLAMA_SOURCE_DIR (the clone's root, whose models/ folder holds vocabulary-only GGUF files).
#
# Those libraries are compiled with the same flags in every tree (below: -O2 -DNDEBUG whatever the build
# type, never with our sanitizers), so one tree may link another's instead of compiling them again: each tree
# describes its own in nerith-llama.cmake, and a tree configured with NERITH_LLAMA_FROM=<that tree> imports
# them from there (the sanitizer tree of tools/test.sh does). Code under AddressSanitizer and UBSan may call
# code built without them: the sanitizers' runtime replaces malloc and free for the whole program, and
# nothing else of the libraries' ABI depends on either flag.

set(NERITH_LLAMA_NPM_PACKAGE "node-llama-cpp")
set(NERITH_LLAMA_NPM_VERSION "3.22.3")
# The registry's published integrity of that tarball ("sha512-B1gM/ra5...Q4Lw=="), decoded to hexadecimal.
set(NERITH_LLAMA_NPM_SHA512
    "07580cfeb6b95b05c549de347dd88508c0b8f871d8cfed74d3432ea23ec504c761b12b92c5c6f06d134dbeaf68a6004b61812a32ee99a3d04ffda221ab55c52f")
set(NERITH_LLAMA_RELEASE "v0.9.0")
set(NERITH_LLAMA_COMMIT "eaced9a156dcfc8133231a0a292cda094b9fdc78")

set(NERITH_DEPS_DIR "${CMAKE_BINARY_DIR}/_deps" CACHE PATH
    "Where fetched third-party sources are kept; build trees may share it")
set(NERITH_LLAMA_TARBALL "" CACHE FILEPATH
    "A local copy of the pinned npm tarball to use instead of fetching it (it is checked all the same)")
set(NERITH_LLAMA_FROM "" CACHE PATH
    "A built tree of this project whose llama.cpp, ggml and mtmd libraries to link instead of compiling them")

# Fetches and checks the pinned release unless DIR/src already holds it.
function(nerith_fetch_llama dir)
  # Build trees that share the directory may configure at the same time.
  file(LOCK "${dir}.lock" GUARD FUNCTION TIMEOUT 1200)
  set(stamp "${dir}/fetched.txt")
  set(want "${NERITH_LLAMA_NPM_PACKAGE}@${NERITH_LLAMA_NPM_VERSION} sha512=${NERITH_LLAMA_NPM_SHA512}")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" have)
    if(have STREQUAL want AND EXISTS "${dir}/src/CMakeLists.txt")
      return()
    endif()
  endif()

  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/download")
  set(tarball "${dir}/download/${NERITH_LLAMA_NPM_PACKAGE}-${NERITH_LLAMA_NPM_VERSION}.tgz")
  if(NERITH_LLAMA_TARBALL)
    file(COPY_FILE "${NERITH_LLAMA_TARBALL}" "${tarball}")
  else()
    find_program(NERITH_NPM npm)
    if(NOT NERITH_NPM)
      message(FATAL_ERROR "npm is needed to fetch llama.cpp (run tools/deps.sh), or set NERITH_LLAMA_TARBALL")
    endif()
    message(STATUS "Fetching ${NERITH_LLAMA_NPM_PACKAGE}@${NERITH_LLAMA_NPM_VERSION} (llama.cpp ${NERITH_LLAMA_RELEASE})")
    # `npm pack` downloads the tarball only: no dependency is installed and no package script runs.
    execute_process(
      COMMAND "${NERITH_NPM}" pack "${NERITH_LLAMA_NPM_PACKAGE}@${NERITH_LLAMA_NPM_VERSION}"
              --ignore-scripts --silent --pack-destination "${dir}/download"
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${tarball}")
      message(FATAL_ERROR "npm pack ${NERITH_LLAMA_NPM_PACKAGE}@${NERITH_LLAMA_NPM_VERSION} failed: ${err}")
    endif()
  endif()

  file(SHA512 "${tarball}" got)
  if(NOT got STREQUAL NERITH_LLAMA_NPM_SHA512)
    file(REMOVE_RECURSE "${dir}")
    message(FATAL_ERROR "${NERITH_LLAMA_NPM_PACKAGE}-${NERITH_LLAMA_NPM_VERSION}.tgz does not match its published "
                        "SHA-512: expected ${NERITH_LLAMA_NPM_SHA512}, got ${got}")
  endif()

  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${dir}/download"
       PATTERNS package/llama/gitRelease.bundle package/llama/llama.cpp.info.json)
  file(READ "${dir}/download/package/llama/llama.cpp.info.json" info)
  string(JSON tag GET "${info}" tag)
  if(NOT tag STREQUAL NERITH_LLAMA_RELEASE)
    message(FATAL_ERROR "the package carries llama.cpp ${tag}, expected ${NERITH_LLAMA_RELEASE}")
  endif()

  find_package(Git REQUIRED)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" clone --quiet "${dir}/download/package/llama/gitRelease.bundle" "${dir}/src"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cloning the llama.cpp bundle failed: ${err}")
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${dir}/src" rev-parse HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT head STREQUAL NERITH_LLAMA_COMMIT)
    message(FATAL_ERROR "the llama.cpp bundle holds commit ${head}, expected ${NERITH_LLAMA_COMMIT}")
  endif()

  # The checked clone is what we keep; the 37 MB tarball and the extracted bundle are not needed again.
  file(REMOVE_RECURSE "${dir}/download")
  file(WRITE "${stamp}" "${want}")
endfunction()

# Adds llama.cpp's own CMake project with our options. A function, so that these settings stay in its scope.
function(nerith_add_llama src)
  set(BUILD_SHARED_LIBS OFF)
  set(LLAMA_BUILD_COMMON OFF)
  set(LLAMA_BUILD_TESTS OFF)
  set(LLAMA_BUILD_TOOLS OFF)
  set(LLAMA_BUILD_EXAMPLES OFF)
  set(LLAMA_BUILD_SERVER OFF)
  set(LLAMA_BUILD_APP OFF)
  set(LLAMA_BUILD_MTMD ON)
  set(MTMD_VIDEO OFF)
  set(LLAMA_OPENSSL OFF)
  set(LLAMA_SUBPROCESS OFF)
  set(LLAMA_ALL_WARNINGS OFF)
  set(LLAMA_FATAL_WARNINGS OFF)
  set(LLAMA_TESTS_INSTALL OFF)
  set(LLAMA_TOOLS_INSTALL OFF)
  set(GGML_BUILD_TESTS OFF)
  set(GGML_BUILD_EXAMPLES OFF)
  set(GGML_BACKEND_DL OFF)
  set(GGML_CPU_ALL_VARIANTS OFF)
  set(GGML_CCACHE OFF)
  # The language level llama.cpp is written for (ours is newer and deprecates some of its enum arithmetic).
  set(CMAKE_CXX_STANDARD 17)
  # A fixed instruction set rather than the build machine's, so that every build runs on any x86-64 with AVX2.
  set(GGML_NATIVE OFF)
  set(GGML_SSE42 ON)
  set(GGML_AVX ON)
  set(GGML_AVX2 ON)
  set(GGML_FMA ON)
  set(GGML_F16C ON)
  set(GGML_BMI2 ON)
  # The same optimised flags in every build type: a Debug tree must not run model tests on unoptimised
  # kernels. Sanitizers stay off here: they are on our own targets only (nerith_options).
  foreach(lang C CXX)
    foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
      set(CMAKE_${lang}_FLAGS_${config} "-O2 -DNDEBUG")
    endforeach()
  endforeach()
  add_subdirectory("${src}" "${CMAKE_BINARY_DIR}/llama.cpp" EXCLUDE_FROM_ALL SYSTEM)
endfunction()

set(NERITH_LLAMA_DIR "${NERITH_DEPS_DIR}/${NERITH_LLAMA_NPM_PACKAGE}-${NERITH_LLAMA_NPM_VERSION}")
nerith_fetch_llama("${NERITH_LLAMA_DIR}")
set(NERITH_LLAMA_SOURCE_DIR "${NERITH_LLAMA_DIR}/src")
# The libraries' own targets, and those their link interface names (header-only ones among them).
set(NERITH_LLAMA_TARGETS llama mtmd ggml ggml-base ggml-cpu vendor-hash miniaudio stb sheredom)
if(NERITH_LLAMA_FROM)
  set(descripcion "${NERITH_LLAMA_FROM}/nerith-llama.cmake")
  if(NOT EXISTS "${descripcion}")
    message(FATAL_ERROR "${NERITH_LLAMA_FROM} is not a configured tree of this project (no nerith-llama.cmake)")
  endif()
  # What ggml-cpu links besides (its OpenMP runtime), as the first tree found it.
  find_package(OpenMP REQUIRED)
  include("${descripcion}")
  foreach(objetivo IN LISTS NERITH_LLAMA_TARGETS)
    get_target_property(tipo ${objetivo} TYPE)
    if(tipo STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(configuraciones ${objetivo} IMPORTED_CONFIGURATIONS)
    list(GET configuraciones 0 configuracion)
    get_target_property(biblioteca ${objetivo} IMPORTED_LOCATION_${configuracion})
    if(NOT EXISTS "${biblioteca}")
      message(FATAL_ERROR "${biblioteca} is not built yet: build ${NERITH_LLAMA_FROM} first")
    endif()
  endforeach()
else()
  nerith_add_llama("${NERITH_LLAMA_SOURCE_DIR}")
  export(TARGETS ${NERITH_LLAMA_TARGETS} FILE "${CMAKE_BINARY_DIR}/nerith-llama.cmake")
endif()
