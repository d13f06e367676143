# Writes the verifier's certificate table from two PEM files:
#   cmake -DSIGNER=... -DROOT=... -DOUT=... -P embed_certificates.cmake
# Each certificate must have the one shape the table was laid out for: the
# begin marker, nine lines of 64 base64 characters, one of 24, the end
# marker; with CRLF line ends 676 characters, 677 bytes with the zero that
# mbed TLS needs to recognise PEM. Anything else stops the build.

function(pem_literal path out_var)
  get_filename_component(name "${path}" NAME)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${name}: no such file")
  endif()
  file(READ "${path}" text)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(LENGTH lines count)
  if(NOT count EQUAL 12)
    message(FATAL_ERROR "${name}: ${count} lines, a built-in certificate has 12 "
                        "(two markers, 9 lines of 64 base64 characters, one of 24)")
  endif()
  list(GET lines 0 first)
  list(GET lines 11 last)
  if(NOT first STREQUAL "-----BEGIN CERTIFICATE-----" OR NOT last STREQUAL "-----END CERTIFICATE-----")
    message(FATAL_ERROR "${name}: not a PEM certificate (its first and last lines must be the "
                        "CERTIFICATE markers)")
  endif()
  set(literal "")
  set(length 0)
  foreach(i RANGE 0 11)
    list(GET lines ${i} line)
    if(i GREATER 0 AND i LESS 11)
      set(want 64)
      if(i EQUAL 10)
        set(want 24)
      endif()
      string(LENGTH "${line}" n)
      if(NOT n EQUAL want OR NOT line MATCHES "^[A-Za-z0-9+/=]+$")
        message(FATAL_ERROR "${name}: line ${i} is not ${want} base64 characters")
      endif()
    endif()
    # Only markers and base64 reach the literal: nothing to escape.
    string(APPEND literal "    \"${line}\\r\\n\"\n")
    string(LENGTH "${line}" n)
    math(EXPR length "${length} + ${n} + 2")
  endforeach()
  if(NOT length EQUAL 676)
    message(FATAL_ERROR "${name}: ${length} characters, a built-in certificate has 676")
  endif()
  set(${out_var} "${literal}" PARENT_SCOPE)
endfunction()

pem_literal("${SIGNER}" signer)
pem_literal("${ROOT}" root)
include("${CMAKE_CURRENT_LIST_DIR}/configure_files.cmake")
korvel_write_if_changed("${OUT}" "// Generated from the PKI folder by cmake/embed_certificates.cmake.
#include \"verifier/builtin_certificates.h\"

static const char kSigningCertificate[] =
${signer};
static const char kRootCertificate[] =
${root};

// The text and its terminating zero, as the parser is handed them.
static_assert(sizeof(kSigningCertificate) == 677, \"signing certificate length\");
static_assert(sizeof(kRootCertificate) == 677, \"root certificate length\");

const BuiltInCertificate BuiltInCertificates[2] = {
    {kSigningCertificate, sizeof(kSigningCertificate)},
    {kRootCertificate, sizeof(kRootCertificate)},
};
")
