# Which kind of build this is, decided once at configure time.
#
# Development build (the default): the certificates of devpki/ and test images
# that fwsign makes at build time. Its real korvel programs refuse to run.
# Vendor build: KORVEL_PKI_DIR holds only the drive maker's root.crt and
# signer.crt, KORVEL_IMAGE_DIR the maker's signed images. No private key is
# ever read.
#
# Sets KORVEL_BUILD_KIND (cache: development or vendor), KORVEL_CERT_DIR (the
# folder the two certificates are read from), KORVEL_DEV_SIGNER_KEY (development
# only) and KORVEL_IMAGE_NAMES.

set(KORVEL_PKI_DIR "" CACHE PATH
    "Vendor build: folder holding only the maker's root.crt and signer.crt (empty: development build)")
set(KORVEL_IMAGE_DIR "" CACHE PATH
    "Vendor build: folder holding the maker's kt72m_101.bin, kt72m_102.bin and rq35vw41_101.bin")
set(KORVEL_IMAGE_NAMES kt72m_101.bin kt72m_102.bin rq35vw41_101.bin)

# A refused configure does not keep the values it refused: the two folders go
# back to those of the last configure that passed (none: development), so that
# the next plain `cmake --preset default` builds what the tree built before.
# Its arguments are joined as they are: each one by itself, so that a ';' in
# one stays (${ARGV} would split it).
function(korvel_stop)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  set_property(CACHE KORVEL_PKI_DIR PROPERTY VALUE "$CACHE{KORVEL_ACCEPTED_PKI_DIR}")
  set_property(CACHE KORVEL_IMAGE_DIR PROPERTY VALUE "$CACHE{KORVEL_ACCEPTED_IMAGE_DIR}")
  message(FATAL_ERROR "korvel: ${text}")
endfunction()
list(JOIN KORVEL_IMAGE_NAMES ", " image_names)

if(KORVEL_PKI_DIR STREQUAL "" AND KORVEL_IMAGE_DIR STREQUAL "")
  set(kind development)
  set(KORVEL_CERT_DIR "${CMAKE_SOURCE_DIR}/devpki")
  set(KORVEL_DEV_SIGNER_KEY "${CMAKE_SOURCE_DIR}/devpki/signer.key")
elseif(KORVEL_PKI_DIR STREQUAL "" OR KORVEL_IMAGE_DIR STREQUAL "")
  if(KORVEL_PKI_DIR STREQUAL "")
    set(given KORVEL_IMAGE_DIR)
    set(missing KORVEL_PKI_DIR)
  else()
    set(given KORVEL_PKI_DIR)
    set(missing KORVEL_IMAGE_DIR)
  endif()
  korvel_stop("a vendor build needs both -DKORVEL_PKI_DIR (root.crt and signer.crt) and "
              "-DKORVEL_IMAGE_DIR (${image_names}); only ${given} was given, "
              "${missing} is missing. Give neither for a development build.")
else()
  set(kind vendor)
  get_filename_component(pki "${KORVEL_PKI_DIR}" ABSOLUTE)
  get_filename_component(images "${KORVEL_IMAGE_DIR}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${pki}")
    korvel_stop("KORVEL_PKI_DIR ${pki} is not a folder")
  endif()
  if(NOT IS_DIRECTORY "${images}")
    korvel_stop("KORVEL_IMAGE_DIR ${images} is not a folder")
  endif()
  # Only the two certificates: a private key next to them is refused unread,
  # so that it can never end up in the build tree or a program.
  file(GLOB entries RELATIVE "${pki}" LIST_DIRECTORIES true "${pki}/*" "${pki}/.*")
  list(REMOVE_ITEM entries root.crt signer.crt . ..)
  if(entries)
    list(JOIN entries ", " extra)
    korvel_stop("KORVEL_PKI_DIR ${pki} must hold only root.crt and signer.crt, but it also "
                "holds: ${extra}. Move everything else, above all any private key, out of it.")
  endif()
  foreach(cert root.crt signer.crt)
    if(NOT EXISTS "${pki}/${cert}")
      korvel_stop("KORVEL_PKI_DIR ${pki} has no ${cert}")
    endif()
  endforeach()
  foreach(name ${KORVEL_IMAGE_NAMES})
    if(NOT EXISTS "${images}/${name}" OR IS_DIRECTORY "${images}/${name}")
      korvel_stop("KORVEL_IMAGE_DIR ${images} has no ${name}")
    endif()
  endforeach()
  set(KORVEL_CERT_DIR "${pki}")
  set(KORVEL_VENDOR_IMAGE_DIR "${images}")
  set(KORVEL_DEV_SIGNER_KEY "")
endif()

set(KORVEL_ACCEPTED_PKI_DIR "${KORVEL_PKI_DIR}" CACHE INTERNAL "The last KORVEL_PKI_DIR accepted")
set(KORVEL_ACCEPTED_IMAGE_DIR "${KORVEL_IMAGE_DIR}" CACHE INTERNAL "The last KORVEL_IMAGE_DIR accepted")
set(KORVEL_BUILD_KIND "${kind}" CACHE STRING
    "development or vendor: decided from KORVEL_PKI_DIR and KORVEL_IMAGE_DIR at every configure" FORCE)
if(kind STREQUAL "development")
  message(STATUS "korvel: DEVELOPMENT build: development certificates (devpki/) and generated "
                 "test images; its real korvel programs update no real drive")
else()
  message(STATUS "korvel: VENDOR build: certificates from ${KORVEL_CERT_DIR}, "
                 "images from ${KORVEL_VENDOR_IMAGE_DIR}")
endif()
