# The floating-point rules that decide digits and pixels: no contraction of a product and a sum
# into one fused operation, and never fast math. A correctness setting, not a warning; the main
# build and the fuzz build both take it from here. Nothing reads errno after a math function,
# so a square root need not test its argument to set it: that changes no value.
if(NOT TARGET pelimor_floating_point)
  add_library(pelimor_floating_point INTERFACE)
  target_compile_options(pelimor_floating_point INTERFACE -ffp-contract=off -fno-math-errno)
endif()
