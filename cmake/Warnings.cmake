# Every target links pelimor_options: warnings, the floating-point rules, and the sanitizers.
add_library(pelimor_options INTERFACE)
target_compile_options(pelimor_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                 -Wno-sign-conversion -ffp-contract=off)
if(PELIMOR_WERROR)
  target_compile_options(pelimor_options INTERFACE -Werror)
endif()
if(PELIMOR_SANITIZE)
  target_compile_options(pelimor_options INTERFACE -fsanitize=address,undefined
                                                   -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(pelimor_options INTERFACE -fsanitize=address,undefined)
endif()
