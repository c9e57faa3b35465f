# embed_file(TARGET SYMBOL FILE): compiles FILE into TARGET as
#   extern const unsigned char SYMBOL[]; extern const std::size_t SYMBOL_size;
# declared by resources/embedded.h. The bytes are read when CMake configures
# and again whenever the file changes.
function(embed_file target symbol file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing (scripts/deps.sh fetches the font; resources/ holds the images)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  set(out "${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp")
  file(CONFIGURE OUTPUT "${out}" CONTENT
"// Generated from ${file}; do not edit.
#include <cstddef>
extern const unsigned char ${symbol}[] = {
${bytes}
};
extern const std::size_t ${symbol}_size = ${size};
")
  target_sources(${target} PRIVATE "${out}")
endfunction()
