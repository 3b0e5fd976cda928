# version.h carries the project version into the programs.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h
               @ONLY)
add_library(pelimor_version INTERFACE)
target_include_directories(pelimor_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
