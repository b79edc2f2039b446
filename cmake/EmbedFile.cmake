# Turns a file into a C++ source that defines its bytes as a constant array, so data such as the model
# catalogue is compiled into the program instead of being read from disk.
#
#   nerith_embed_file(<target> <input> <namespace> <name>)
#
# adds to <target> a generated source defining, in <namespace>,
#   extern const unsigned char <name>[];        // the file's bytes, followed by one NUL byte
#   extern const std::size_t <name>_size;       // the file's length, without that NUL
# Run as a script (cmake -P) it does the conversion itself, from INPUT to OUTPUT.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixteen bytes per line keep the generated file readable (CMake's regex has no repeat counts).
  string(REGEX REPLACE "(................................)" "\\1\n  " bytes "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
       "// Generated from ${INPUT}; do not edit.\n"
       "#include <cstddef>\n\n"
       "namespace ${NAMESPACE} {\n\n"
       "extern const unsigned char ${NAME}[];\n"
       "extern const std::size_t ${NAME}_size;\n\n"
       "const unsigned char ${NAME}[] = {\n  ${bytes}0x00};\n"
       "const std::size_t ${NAME}_size = ${size};\n\n"
       "}  // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(NERITH_EMBED_FILE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(nerith_embed_file target input namespace name)
  get_filename_component(input "${input}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace}
            -DNAME=${name} -P "${NERITH_EMBED_FILE_SCRIPT}"
    DEPENDS "${input}" "${NERITH_EMBED_FILE_SCRIPT}"
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
