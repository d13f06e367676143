# The Windows programs, cross-built with mingw-w64: korvel-*.exe and chekval.exe
# with their Win32 backend, the simulated harness and the unit tests as .exe.

# The kind of build, the certificates and the checked images all come from the
# native build (its chekval checked every image): the Windows programs carry
# the same images as the native ones.
set(KORVEL_NATIVE_BUILD "${CMAKE_SOURCE_DIR}/build" CACHE PATH "The native build tree")
if(NOT EXISTS "${KORVEL_NATIVE_BUILD}/korvel-build.cmake")
  message(FATAL_ERROR "korvel: configure the native build ${KORVEL_NATIVE_BUILD} first "
                      "(make build); the Windows builds take their kind, certificates and images "
                      "from it")
endif()
include("${KORVEL_NATIVE_BUILD}/korvel-build.cmake")
set(KORVEL_IMAGES_DIR "${KORVEL_CHECKED_IMAGE_DIR}")
message(STATUS "korvel: ${KORVEL_BUILD_KIND} build (from ${KORVEL_NATIVE_BUILD})")
set(KORVEL_BUILD_KIND "${KORVEL_BUILD_KIND}" CACHE STRING "development or vendor (from the native build)" FORCE)
include(cmake/release.cmake)
set(GEN "${CMAKE_CURRENT_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${GEN}")

# Static C and C++ run-times: the programs run on a bare Windows.
add_link_options(-static -static-libgcc -static-libstdc++)

# ---- mbed TLS from Debian's source package, built with this toolchain ----------
include(cmake/mbedtls.cmake)

set(KORVEL_HOST win32)
include(cmake/libraries.cmake)

# ---- chekval.exe --------------------------------------------------------------
include(cmake/windows_resources.cmake)
korvel_program_resources(chekval "Varnolt firmware image signature verifier" asInvoker "")
target_sources(chekval PRIVATE ${GEN}/chekval.rc)
# Signed, when the build signs, before it is embedded: Windows starts that copy.
korvel_codesigned(chekval "Varnolt firmware image signature verifier" CHEKVAL_EXE)

# ---- korvel over the Win32 seam ------------------------------------------------------
add_library(platform_win32 STATIC platform/win32/platform_win32.cpp)
target_link_libraries(platform_win32 PUBLIC real_host)

# The message table of korvel's records in the event log, from windmc.
string(REPLACE "windres" "windmc" KORVEL_WINDMC "${CMAKE_RC_COMPILER}")
set(KORVEL_MESSAGE_TABLE "${GEN}/messages/MSG00409.bin")
add_custom_command(
  OUTPUT "${KORVEL_MESSAGE_TABLE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${GEN}/messages"
  COMMAND ${KORVEL_WINDMC} -h "${GEN}/messages" -r "${GEN}/messages"
          "${CMAKE_SOURCE_DIR}/platform/win32/run_record_messages.mc"
  DEPENDS platform/win32/run_record_messages.mc)
add_custom_target(korvel_message_table DEPENDS "${KORVEL_MESSAGE_TABLE}")

# The images and chekval.exe as RT_RCDATA 101/102/103, and the message
# table; the .rc is rebuilt whenever one of them changes.
function(korvel_image_resources cfg)
  korvel_rc_path("${KORVEL_MESSAGE_TABLE}" table)
  set(lines "1 MESSAGETABLE \"${table}\"\n")
  set(files ${CHEKVAL_EXE} ${KORVEL_MESSAGE_TABLE})
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" kv ${pair})
    list(GET kv 0 id)
    list(GET kv 1 file)
    korvel_rc_path("${file}" quoted)
    string(APPEND lines "${id} RCDATA \"${quoted}\"\n")
    list(APPEND files ${file})
  endforeach()
  set(KORVEL_RC_MODEL ${cfg})
  set(KORVEL_RC_LINES "${lines}")
  configure_file(${CMAKE_SOURCE_DIR}/config/resources.rc.in ${GEN}/resources_${cfg}.rc @ONLY)
  set(KORVEL_IMAGE_FILES_${cfg} ${files} PARENT_SCOPE)
endfunction()
korvel_image_resources(kt72m 101=${KORVEL_IMAGES_DIR}/kt72m_101.bin
                       102=${KORVEL_IMAGES_DIR}/kt72m_102.bin 103=${CHEKVAL_EXE})
korvel_image_resources(rq35vw41 101=${KORVEL_IMAGES_DIR}/rq35vw41_101.bin 103=${CHEKVAL_EXE})
set(KORVEL_MODEL_kt72m KT72M)
set(KORVEL_MODEL_rq35vw41 RQ35VW41)

foreach(cfg kt72m rq35vw41)
  set(rc ${GEN}/resources_${cfg}.rc)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${KORVEL_IMAGE_FILES_${cfg}}")
  # The real program asks Windows for administrator rights at start: SCSI
  # pass-through needs them.
  korvel_program_resources(korvel-${cfg} "Varnolt FW Updater for ${KORVEL_MODEL_${cfg}}"
                           requireAdministrator ${rc})
  set_source_files_properties(${GEN}/korvel-${cfg}.rc PROPERTIES
                              OBJECT_DEPENDS "${KORVEL_IMAGE_FILES_${cfg}}")
  target_sources(korvel-${cfg} PRIVATE ${GEN}/korvel-${cfg}.rc)
  target_link_options(korvel-${cfg} PRIVATE -municode)
  add_dependencies(korvel-${cfg} chekval korvel_message_table)
  korvel_codesigned(korvel-${cfg} "Varnolt FW Updater for ${KORVEL_MODEL_${cfg}}" signed)

  target_sources(korvel-sim-${cfg} PRIVATE ${rc})
  add_dependencies(korvel-sim-${cfg} chekval korvel_message_table)
endforeach()

# ---- tests under Wine ---------------------------------------------------------------
# A vendor build has none (the tests sign their own images with the development
# key): building one needs only the cross tools. The tests need GoogleTest's
# sources and Wine (scripts/bootstrap-windows.sh test).
if(KORVEL_BUILD_KIND STREQUAL "vendor")
  set(KORVEL_TESTS OFF)
elseif(KORVEL_TESTS AND NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  enable_testing()
  add_test(NAME test_tools_missing COMMAND sh -c
    "echo 'GoogleTest and Wine are not installed: run sh scripts/bootstrap-windows.sh test, then configure again'; exit 1")
  set(KORVEL_TESTS OFF)
endif()
if(KORVEL_TESTS)
  enable_testing()
  set(KORVEL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;${KORVEL_WINEPREFIX}")
  # The prefix's one Wine server (scripts/wine-run.sh starts it) ends after the
  # last test that runs Wine.
  add_test(NAME wine_server_stop
           COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh --stop ${KORVEL_WINEPREFIX})
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Third-party code, built with its own warnings only.
  foreach(t gtest gtest_main gmock gmock_main)
    get_target_property(options ${t} COMPILE_OPTIONS)
    list(FILTER options EXCLUDE REGEX "^-W")
    set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "${options}")
  endforeach()
  include(GoogleTest)
  include(tests/drive_tests.cmake)
  target_sources(drive_tests PRIVATE ${GEN}/resources_kt72m.rc)
  add_dependencies(drive_tests chekval korvel_message_table)

  # Wine's 32-bit loader is a 32-bit Linux program: a kernel booted without
  # 32-bit emulation cannot start it. The i686 programs are still built (their
  # 80-byte block layout is checked when they compile) but cannot run here.
  set(KORVEL_CAN_RUN TRUE)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    execute_process(COMMAND /usr/lib/wine/wine --version RESULT_VARIABLE wine32_result
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT wine32_result EQUAL 0)
      set(KORVEL_CAN_RUN FALSE)
    endif()
  endif()
  # The host's private folder and verifier start; a stand-in verifier that
  # accepts anything, which these tests and the rewrite faults plant.
  add_executable(fake_verifier tests/support/fake_verifier.cpp)
  add_executable(host_tests tests/windows/win32_host_test.cpp tests/windows/device_gone_test.cpp)
  target_link_libraries(host_tests PRIVATE platform_win32 real_host GTest::gtest_main)
  add_dependencies(host_tests fake_verifier)
  foreach(t fake_verifier host_tests)
    endforeach()

  # Wine's mapping of the kernel's errno on a device that went away, through
  # a preloaded shim of this machine's own architecture: x86_64 only.
  add_executable(errno_probe tests/windows/errno_probe.cpp)
  target_link_libraries(errno_probe PRIVATE platform_win32)
  if(KORVEL_CAN_RUN AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    add_test(NAME wine_errno COMMAND sh ${CMAKE_SOURCE_DIR}/tests/windows/wine_errno_test.sh
             ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${KORVEL_WINEPREFIX})
    set_tests_properties(wine_errno PROPERTIES FIXTURES_REQUIRED wine_server)
  endif()

  if(KORVEL_CAN_RUN AND CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    # 32-bit Wine may be running under an emulator, where each process start
    # costs about a minute: each suite runs as one process.
    add_test(NAME drive_tests COMMAND drive_tests)
    add_test(NAME host_tests COMMAND host_tests)
    set_tests_properties(drive_tests host_tests PROPERTIES TIMEOUT 3600
                         FIXTURES_REQUIRED wine_server)
    set_tests_properties(host_tests PROPERTIES RESOURCE_LOCK wine_user_temp)
  elseif(KORVEL_CAN_RUN)
    gtest_discover_tests(drive_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         PROPERTIES FIXTURES_REQUIRED wine_server)
    gtest_discover_tests(host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                         PROPERTIES FIXTURES_REQUIRED wine_server RESOURCE_LOCK wine_user_temp)
  else()
    add_test(NAME drive_tests_i686_under_wine
             COMMAND sh -c "echo 'this kernel runs no 32-bit programs (ia32_emulation off): the i686 .exe files cannot run under Wine here'; exit 77")
    set_tests_properties(drive_tests_i686_under_wine PROPERTIES SKIP_RETURN_CODE 77
                         FIXTURES_REQUIRED wine_server)
  endif()

  # Whole programs under Wine, driven from the native build.
  # The host tests make private folders in the prefix's one %TEMP%, where
  # these tests look for anything korvel left behind: never both at once.
  add_test(NAME wine_programs COMMAND ${KORVEL_NATIVE_BUILD}/tests/wine_tests)
  set_tests_properties(wine_programs PROPERTIES TIMEOUT 5400 FIXTURES_REQUIRED wine_server
    RESOURCE_LOCK wine_user_temp ENVIRONMENT
    "KORVEL_WIN_BUILD=${CMAKE_BINARY_DIR};KORVEL_WINE_RUN=${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;KORVEL_WINEPREFIX=${KORVEL_WINEPREFIX};KORVEL_IMAGES_DIR=${KORVEL_IMAGES_DIR}")

  # The .exe files' own resources, read natively from the files.
  add_test(NAME pe_resources COMMAND ${KORVEL_NATIVE_BUILD}/tests/pe_resource_tests)
  # Every test of this tree requires the server fixture, so that any selection
  # also ends the server that discovery may have started.
  set_tests_properties(pe_resources PROPERTIES FIXTURES_REQUIRED wine_server ENVIRONMENT
    "KORVEL_WIN_BUILD=${CMAKE_BINARY_DIR};KORVEL_IMAGES_DIR=${KORVEL_IMAGES_DIR};KORVEL_VERSION=${PROJECT_VERSION};KORVEL_BUILD_KIND=${KORVEL_BUILD_KIND}")
endif()
