# mbed TLS for the shipped programs: chekval, and the korvel programs that carry
# it. Built with this tree's compiler from Debian's mbedtls source package
# (scripts/fetch-mbedtls-source.sh), with cmake/mbedtls/chekval_config.h: only
# what the signature check needs. Debian's own static libraries are built with
# self-tests, which pull mbed TLS's sample private keys into any program that
# links X.509; this configuration has neither.
#
# Defines the static library mbedtls_chekval, and korvel_full_mbedtls_twin().

set(KORVEL_DEPS_DIR "${CMAKE_SOURCE_DIR}/build-deps" CACHE PATH
    "Where scripts/fetch-mbedtls-source.sh put Debian's mbedtls source package")
file(GLOB KORVEL_MBEDTLS_TARBALL "${KORVEL_DEPS_DIR}/mbedtls_*.orig.tar.*")
if(NOT KORVEL_MBEDTLS_TARBALL)
  message(FATAL_ERROR "korvel: no mbedtls source package in ${KORVEL_DEPS_DIR}: run "
                      "sh scripts/fetch-mbedtls-source.sh ${KORVEL_DEPS_DIR}, then configure again")
endif()
list(GET KORVEL_MBEDTLS_TARBALL 0 KORVEL_MBEDTLS_TARBALL)

include("${CMAKE_CURRENT_LIST_DIR}/mbedtls_source.cmake")
korvel_mbedtls_source("${KORVEL_MBEDTLS_TARBALL}" "${CMAKE_BINARY_DIR}/mbedtls-source" mbedtls_dir)
set(library_dir "${mbedtls_dir}/library")

# The modules chekval_config.h enables; a missing one shows as a link error.
set(modules asn1parse asn1write base64 bignum constant_time ecdsa ecp ecp_curves md oid pem pk
            pk_wrap pkparse platform platform_util sha256 x509 x509_crt)
list(TRANSFORM modules PREPEND "${library_dir}/")
list(TRANSFORM modules APPEND ".c")
add_library(mbedtls_chekval STATIC ${modules})
set_source_files_properties("${library_dir}/pkparse.c" PROPERTIES
                            COMPILE_DEFINITIONS KORVEL_MBEDTLS_PKPARSE)
target_include_directories(mbedtls_chekval SYSTEM PUBLIC "${mbedtls_dir}/include"
                           "${CMAKE_SOURCE_DIR}/cmake/mbedtls")
target_include_directories(mbedtls_chekval PRIVATE "${library_dir}")
target_compile_definitions(mbedtls_chekval PUBLIC "MBEDTLS_CONFIG_FILE=\"chekval_config.h\"")
# Third-party code: none of the project's warnings, and optimised whatever the
# build type (it is not a sanitizer's subject either, as Debian's library was not).
get_target_property(options mbedtls_chekval COMPILE_OPTIONS)
if(options)
  list(FILTER options EXCLUDE REGEX "^-W|sanitize|^-fno-omit-frame-pointer")
else()
  set(options "")
endif()
set_target_properties(mbedtls_chekval PROPERTIES COMPILE_OPTIONS
                      "${options};-O2;-ffunction-sections;-fdata-sections")
# Whatever a program does not call goes.
target_link_options(mbedtls_chekval INTERFACE -Wl,--gc-sections)

# korvel_full_mbedtls_twin(NEW FROM): NEW is a static library of FROM's sources
# over Debian's full mbed TLS (mbedtls_static), for test and benchmark programs
# that also link fwsign_lib: one program cannot hold two builds of mbed TLS.
function(korvel_full_mbedtls_twin new from)
  get_target_property(sources ${from} SOURCES)
  add_library(${new} STATIC ${sources})
  target_link_libraries(${new} PUBLIC mbedtls_static)
endfunction()
