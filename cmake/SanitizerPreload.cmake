# The sanitizers' runtimes as an LD_PRELOAD list, for loading an instrumented module into
# Debian's uninstrumented Python; empty in a build without the sanitizers.
function(pelimor_sanitizer_preload out_var)
  set(preload)
  if(PELIMOR_SANITIZE)
    foreach(runtime libasan.so libubsan.so)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND preload ${path})
    endforeach()
    list(JOIN preload ":" preload)
  endif()
  set(${out_var} "${preload}" PARENT_SCOPE)
endfunction()
