# Debian's mbedtls source package, unpacked once for a build that compiles it
# itself: the shipped programs' minimal library and the fuzz targets.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/configure_files.cmake")

# Unpacks tarball (the orig tarball) under destination and sets out_var to the
# mbed TLS tree in it, the folder that holds library/ and include/.
function(korvel_mbedtls_source tarball destination out_var)
  get_filename_component(tarball_name "${tarball}" NAME)
  korvel_extract_once("${tarball}" "${destination}" "${tarball_name}.unpacked")
  file(GLOB library_dir LIST_DIRECTORIES true "${destination}/*/library")
  if(NOT library_dir)
    message(FATAL_ERROR "korvel: ${tarball} holds no mbed TLS source tree")
  endif()
  list(GET library_dir 0 library_dir)
  get_filename_component(tree "${library_dir}" DIRECTORY)
  set(${out_var} "${tree}" PARENT_SCOPE)
endfunction()
