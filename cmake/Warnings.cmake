# Every target links pelimor_options: warnings, the floating-point rules, and the sanitizers.
include(${CMAKE_CURRENT_LIST_DIR}/FloatingPoint.cmake)
add_library(pelimor_options INTERFACE)
target_link_libraries(pelimor_options INTERFACE pelimor_floating_point)
target_compile_options(pelimor_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                 -Wno-sign-conversion)
if(PELIMOR_WERROR)
  target_compile_options(pelimor_options INTERFACE -Werror)
  # GCC 12 at -O3 reports std::string's own memcpy in "literal" + string (GCC bug 105651).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(pelimor_options INTERFACE -Wno-error=restrict)
  endif()
endif()
if(PELIMOR_SANITIZE)
  target_compile_options(pelimor_options INTERFACE -fsanitize=address,undefined
                                                   -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(pelimor_options INTERFACE -fsanitize=address,undefined)
endif()
