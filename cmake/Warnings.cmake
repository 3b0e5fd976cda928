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

# Debian's hardening, as dpkg-buildflags gives it with hardening=+all: stack protector, stack
# clash and control-flow protection, format checks, full RELRO with immediate binding, and
# fortified functions, at level 3, which checks sizes known only at run time too (at level 2
# the window's calls would have none to check). _FORTIFY_SOURCE needs the optimiser, and its
# checks would only hide the sanitizers' reports.
target_compile_options(pelimor_options INTERFACE -fstack-protector-strong -fstack-clash-protection
                                                 -Wformat -Werror=format-security)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  target_compile_options(pelimor_options INTERFACE -fcf-protection)
endif()
if(NOT PELIMOR_SANITIZE)
  target_compile_definitions(pelimor_options INTERFACE
                             $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=3>)
endif()
target_link_options(pelimor_options INTERFACE -Wl,-z,relro -Wl,-z,now)
