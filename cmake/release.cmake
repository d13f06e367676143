# What makes a build's programs the same bytes wherever and whenever they are
# built, and the code-signing key of the Windows programs. Included by the
# native build (after cmake/build_kind.cmake) and by the Windows builds (after
# they read the native build's korvel-build.cmake).
#
# Reproducible programs: the checkout's and the build tree's paths are mapped
# to fixed names wherever the compiler records them; vendor builds' Windows
# programs, which ship as built, are stripped when they are linked (the Linux
# package strips its programs itself and keeps their symbols apart); Windows
# programs carry no link time stamp.
#
# Code signing (the Windows programs, by osslsigncode, SHA-256), given to the
# native build:
#   -DKORVEL_CODESIGN_CERT=FILE -DKORVEL_CODESIGN_KEY=FILE      PEM certificate(s), PEM key
#   -DKORVEL_CODESIGN_PKCS12=FILE -DKORVEL_CODESIGN_PASSFILE=FILE
# Only the paths are kept, never the key: osslsigncode reads it when it signs.
# The signing time is SOURCE_DATE_EPOCH (default: the last commit's time).
# Without the key, -DKORVEL_CODESIGN_FROM=korvel-VERSION-windows.zip (a
# published release) gives each program the signature of its published
# counterpart instead; a program that differs from it stops the build. The
# release made so is the published one, byte for byte, when both were built
# from the same sources and inputs.
#
# The native build hands the signing on in korvel-build.cmake (to the Windows
# builds) and in korvel-release.env (to packaging/release.sh).

include("${CMAKE_CURRENT_LIST_DIR}/configure_files.cmake")

add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
if(KORVEL_BUILD_KIND STREQUAL "vendor")
  if(WIN32)
    add_link_options(-s)
  endif()
  # What Debian builds its own packages with (dpkg-buildflags, hardening=+all):
  # korvel runs as root.
  if(NOT WIN32)
    add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()

# SOURCE_DATE_EPOCH from the environment, else the last commit's time.
function(korvel_source_date_epoch out_var)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0)
      set(epoch "")
    endif()
  endif()
  if(NOT epoch STREQUAL "" AND NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "korvel: SOURCE_DATE_EPOCH must be seconds since 1970, not '${epoch}'")
  endif()
  set(${out_var} "${epoch}" PARENT_SCOPE)
endfunction()

# korvel_release_time(FORMAT OUT_VAR): the release's time (SOURCE_DATE_EPOCH,
# else the last commit's, else now), in UTC, as string(TIMESTAMP) formats it.
function(korvel_release_time format out_var)
  korvel_source_date_epoch(epoch)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")   # string(TIMESTAMP) reads it
  endif()
  string(TIMESTAMP time "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${out_var} "${time}" PARENT_SCOPE)
endfunction()

if(WIN32)
  # ---- the Windows builds: sign what the native build says ----------------------
  add_link_options(-Wl,--no-insert-timestamp)
  if(NOT KORVEL_CODESIGN STREQUAL "none")
    find_program(KORVEL_OSSLSIGNCODE osslsigncode)
    if(NOT KORVEL_OSSLSIGNCODE)
      message(FATAL_ERROR "korvel: code signing needs osslsigncode: apt-get install osslsigncode")
    endif()
    korvel_source_date_epoch(epoch)
    if(epoch STREQUAL "")
      message(FATAL_ERROR "korvel: signing needs a signing time: set SOURCE_DATE_EPOCH "
                          "(${CMAKE_SOURCE_DIR} has no git history)")
    endif()
    # A build input of its own, so that a new signing time signs again.
    set(KORVEL_SIGNING_TIME_FILE "${CMAKE_BINARY_DIR}/signing-time")
    korvel_write_if_changed("${KORVEL_SIGNING_TIME_FILE}" "${epoch}\n")
    message(STATUS "korvel: the programs are signed (${KORVEL_CODESIGN}), signing time ${epoch}")
  else()
    message(STATUS "korvel: the programs are unsigned (no KORVEL_CODESIGN_* in the native build)")
  endif()

  # korvel_codesigned(TARGET DESCRIPTION OUT_VAR): the program (built into
  # ${CMAKE_BINARY_DIR}) signed, as ${CMAKE_BINARY_DIR}/signed/TARGET.exe, when
  # the build signs; DESCRIPTION is the name Windows shows for the signed
  # program. OUT_VAR is the file that ships (and that is embedded, for chekval).
  function(korvel_codesigned target description out_var)
    set(exe "${CMAKE_BINARY_DIR}/${target}.exe")
    if(KORVEL_CODESIGN STREQUAL "none")
      set(${out_var} "${exe}" PARENT_SCOPE)
      return()
    endif()
    set(signed "${CMAKE_BINARY_DIR}/signed/${target}.exe")
    set(file1 "${KORVEL_CODESIGN_FILE1}")
    set(file2 "${KORVEL_CODESIGN_FILE2}")
    if(file2 STREQUAL "")
      set(file2 "-")   # an empty argument would be dropped
    endif()
    set(inputs "")
    if(KORVEL_CODESIGN STREQUAL "from")
      # The published program of the same name and architecture.
      set(file1 "${file1}/${target}.exe")
      if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
        set(file1 "${KORVEL_CODESIGN_FILE1}/x64/${target}.exe")
      endif()
      set(inputs "${file1}")
    endif()
    add_custom_command(
      OUTPUT "${signed}"
      COMMAND sh "${CMAKE_SOURCE_DIR}/packaging/codesign.sh" "${KORVEL_OSSLSIGNCODE}"
              "${exe}" "${signed}" "${KORVEL_SIGNING_TIME_FILE}" "${description}"
              ${KORVEL_CODESIGN} "${file1}" "${file2}"
      DEPENDS ${target} "${KORVEL_SIGNING_TIME_FILE}" "${CMAKE_SOURCE_DIR}/packaging/codesign.sh"
              ${inputs}
      COMMENT "Signing ${target}.exe")
    add_custom_target(${target}_signed ALL DEPENDS "${signed}")
    set(${out_var} "${signed}" PARENT_SCOPE)
  endfunction()
  return()
endif()

# ---- the native build: the maker's code-signing key, checked and kept as paths ----
set(KORVEL_CODESIGN_CERT "" CACHE FILEPATH
    "Windows code signing: the PEM certificate (and its chain), with KORVEL_CODESIGN_KEY")
set(KORVEL_CODESIGN_KEY "" CACHE FILEPATH
    "Windows code signing: the PEM private key of KORVEL_CODESIGN_CERT (read only when signing)")
set(KORVEL_CODESIGN_PKCS12 "" CACHE FILEPATH
    "Windows code signing: a PKCS#12 file with key and certificate(s), with KORVEL_CODESIGN_PASSFILE")
set(KORVEL_CODESIGN_PASSFILE "" CACHE FILEPATH
    "Windows code signing: the file holding KORVEL_CODESIGN_PKCS12's password")
set(KORVEL_CODESIGN_FROM "" CACHE FILEPATH
    "Windows code signing without the key: the published korvel-VERSION-windows.zip whose signatures the programs get")
set(KORVEL_PACKAGE_MAINTAINER "" CACHE STRING
    "The Maintainer of the Linux package: the drive maker's name and address (a release needs it)")

function(korvel_codesign_stop)
  string(CONCAT text ${ARGV})
  message(FATAL_ERROR "korvel: ${text} (the KORVEL_CODESIGN_* options: docs/makers-guide.md)")
endfunction()
set(pem "")
set(p12 "")
if(NOT KORVEL_CODESIGN_CERT STREQUAL "" OR NOT KORVEL_CODESIGN_KEY STREQUAL "")
  set(pem 1)
endif()
if(NOT KORVEL_CODESIGN_PKCS12 STREQUAL "" OR NOT KORVEL_CODESIGN_PASSFILE STREQUAL "")
  set(p12 1)
endif()
set(from "")
if(NOT KORVEL_CODESIGN_FROM STREQUAL "")
  set(from 1)
endif()
set(KORVEL_CODESIGN "none")
set(files "")
if((pem AND p12) OR (pem AND from) OR (p12 AND from))
  korvel_codesign_stop("give one of: KORVEL_CODESIGN_CERT and KORVEL_CODESIGN_KEY, "
                       "KORVEL_CODESIGN_PKCS12 and KORVEL_CODESIGN_PASSFILE, or KORVEL_CODESIGN_FROM")
elseif(from)
  set(KORVEL_CODESIGN from)
  set(names KORVEL_CODESIGN_FROM)
elseif(pem)
  set(KORVEL_CODESIGN pem)
  set(names KORVEL_CODESIGN_CERT KORVEL_CODESIGN_KEY)
elseif(p12)
  set(KORVEL_CODESIGN pkcs12)
  set(names KORVEL_CODESIGN_PKCS12 KORVEL_CODESIGN_PASSFILE)
endif()
if(NOT KORVEL_CODESIGN STREQUAL "none")
  foreach(name ${names})
    if("${${name}}" STREQUAL "")
      korvel_codesign_stop("${names} go together; ${name} is missing")
    endif()
    get_filename_component(path "${${name}}" ABSOLUTE)
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      korvel_codesign_stop("${name} ${path} is not a file")
    endif()
    list(APPEND files "${path}")
  endforeach()
  list(JOIN files " and " signing_files)
  if(KORVEL_CODESIGN STREQUAL "from")
    # Its programs, unpacked here whenever the zip changes.
    set(published "${CMAKE_BINARY_DIR}/published-windows")
    file(SHA256 "${files}" zip_hash)
    korvel_extract_once("${files}" "${published}" "${zip_hash}")
    set(files "${published}")
    message(STATUS "korvel: the Windows programs will get the signatures of ${signing_files}")
  else()
    message(STATUS "korvel: the Windows programs will be signed with ${signing_files}")
  endif()
elseif(KORVEL_BUILD_KIND STREQUAL "vendor")
  message(STATUS "korvel: the Windows programs will be unsigned (no KORVEL_CODESIGN_* given)")
endif()
list(APPEND files "" "")
list(GET files 0 file1)
list(GET files 1 file2)

# Text as one quoted CMake argument, and as one quoted shell word.
function(korvel_cmake_quoted text out_var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "$" "\\$" text "${text}")
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()
function(korvel_shell_quoted text out_var)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out_var} "'${text}'" PARENT_SCOPE)
endfunction()

korvel_cmake_quoted("${file1}" c1)
korvel_cmake_quoted("${file2}" c2)
# For korvel-build.cmake (CMakeLists.txt), which the Windows builds read.
set(KORVEL_CODESIGN_HANDOFF "set(KORVEL_CODESIGN ${KORVEL_CODESIGN})
set(KORVEL_CODESIGN_FILE1 ${c1})
set(KORVEL_CODESIGN_FILE2 ${c2})
")
set(env "# Generated: what packaging/release.sh needs to know of this build tree.\n")
function(korvel_env_line name value)
  korvel_shell_quoted("${value}" quoted)
  set(env "${env}${name}=${quoted}\n" PARENT_SCOPE)
endfunction()
korvel_env_line(KORVEL_VERSION "${PROJECT_VERSION}")
korvel_env_line(KORVEL_BUILD_KIND "${KORVEL_BUILD_KIND}")
korvel_env_line(KORVEL_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
korvel_env_line(KORVEL_CERT_DIR "${KORVEL_CERT_DIR}")
korvel_env_line(KORVEL_CODESIGN "${KORVEL_CODESIGN}")
korvel_env_line(KORVEL_CODESIGN_FILE1 "${file1}")
korvel_env_line(KORVEL_CODESIGN_FILE2 "${file2}")
korvel_env_line(KORVEL_PACKAGE_MAINTAINER "${KORVEL_PACKAGE_MAINTAINER}")
korvel_write_if_changed("${CMAKE_BINARY_DIR}/korvel-release.env" "${env}")
