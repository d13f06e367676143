# The libraries and programs that the native and the Windows builds share,
# described once. KORVEL_HOST (linux or win32) picks each one's per-host file;
# the real programs and the resources are up to each build. Set before:
# GEN (the generated sources' folder) and KORVEL_CERT_DIR (cmake/build_kind.cmake).

set(KORVEL_CORE_SOURCES
  drive/transport.cpp drive/commands.cpp drive/discovery.cpp drive/media_notification.cpp
  drive/console.cpp update/entry.cpp update/select_image.cpp update/resources.cpp update/launcher.cpp
  update/download.cpp update/monitor.cpp update/follow_drive.cpp update/run_record.cpp)
set(KORVEL_VERIFIER_SOURCES verifier/verify_image.cpp verifier/cert_chain.cpp
    verifier/image_file_${KORVEL_HOST}.cpp)
if(KORVEL_HOST STREQUAL "linux")
  set(KORVEL_HOST_OPERATION_SOURCES platform/posix/posix_host.cpp platform/linux/sealed_files.cpp
      platform/posix/embedded_resources.cpp)
  set(KORVEL_HOST_SUPPORT_SOURCES platform/host_text.cpp platform/posix/interrupt_restore.cpp)
  set(KORVEL_HOST_LIBRARIES "")
  set(KORVEL_ENTRY_SOURCE update/korvel_main.cpp)
else()
  set(KORVEL_HOST_OPERATION_SOURCES platform/win32/private_files.cpp platform/win32/win32_host.cpp
      platform/win32/module_resources.cpp)
  set(KORVEL_HOST_SUPPORT_SOURCES platform/host_text.cpp)
  set(KORVEL_HOST_LIBRARIES bcrypt advapi32)
  set(KORVEL_ENTRY_SOURCE update/korvel_wmain.cpp)
endif()

# ---- chekval's verifier, with the certificates this build trusts ----------------
add_custom_command(
  OUTPUT "${GEN}/builtin_certificates.cpp"
  COMMAND ${CMAKE_COMMAND} -DSIGNER=${KORVEL_CERT_DIR}/signer.crt -DROOT=${KORVEL_CERT_DIR}/root.crt
          -DOUT=${GEN}/builtin_certificates.cpp -P ${CMAKE_SOURCE_DIR}/cmake/embed_certificates.cmake
  DEPENDS ${KORVEL_CERT_DIR}/signer.crt ${KORVEL_CERT_DIR}/root.crt
          ${CMAKE_SOURCE_DIR}/cmake/embed_certificates.cmake
  COMMENT "Built-in certificates from ${KORVEL_CERT_DIR}")
add_library(verifier_core STATIC ${KORVEL_VERIFIER_SOURCES} "${GEN}/builtin_certificates.cpp")
target_link_libraries(verifier_core PUBLIC mbedtls_chekval)
add_executable(chekval verifier/chekval_main.cpp)
target_link_libraries(chekval PRIVATE verifier_core)
set_target_properties(chekval PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# ---- korvel: drive access and update procedure over the platform seam -----------
add_library(korvel_core OBJECT ${KORVEL_CORE_SOURCES})
target_compile_definitions(korvel_core PRIVATE KORVEL_VERSION="${PROJECT_VERSION}")
add_library(korvel_config STATIC config/config_kt72m.cpp config/config_rq35vw41.cpp
            config/revision_table.cpp)
foreach(cfg kt72m rq35vw41)
  add_library(config_${cfg} OBJECT config/select_${cfg}.cpp)
  target_link_libraries(config_${cfg} PUBLIC korvel_config)
endforeach()

# The development guard: a development build's real programs refuse real
# drives; a vendor build's, and the simulated programs, refuse nothing.
if(KORVEL_BUILD_KIND STREQUAL "development")
  add_library(korvel_development_guard OBJECT update/development_guard_development.cpp
              update/development_rules.cpp)
else()
  add_library(korvel_development_guard OBJECT update/development_guard_none.cpp)
endif()
add_library(korvel_no_development_guard OBJECT update/development_guard_none.cpp)
# korvel-sim: none, or a development build's on request (--development-guard).
add_library(korvel_sim_development_guard OBJECT sim/harness/development_guard_sim.cpp
            update/development_rules.cpp)

# ---- the real host's operations --------------------------------------------------
# host::Plat*, compiled once: the simulated machine stands on them, and the real
# programs reach them through real_host's forwarders (platform/host_operations.h).
add_library(host_support STATIC ${KORVEL_HOST_SUPPORT_SOURCES})
add_library(host_operations STATIC ${KORVEL_HOST_OPERATION_SOURCES})
target_link_libraries(host_operations PUBLIC host_support ${KORVEL_HOST_LIBRARIES})
add_library(real_host STATIC platform/real_host.cpp)
target_link_libraries(real_host PUBLIC host_operations)

# ---- the simulated machine ---------------------------------------------------------
add_library(test_firmware STATIC tools/common/test_firmware.cpp)
add_library(simdrive STATIC sim/drive/sim_drive.cpp)
target_link_libraries(simdrive PUBLIC test_firmware)
add_library(sim_common STATIC sim/common/faults.cpp sim/common/drive_options.cpp sim/common/text.cpp)
target_link_libraries(sim_common PUBLIC simdrive)
add_library(sim_machine STATIC sim/machine/platform_sim.cpp sim/machine/sim_machine.cpp
            sim/machine/file_rewrite_${KORVEL_HOST}.cpp)
target_link_libraries(sim_machine PUBLIC sim_common host_operations)
add_library(sim_harness STATIC sim/harness/sim_options.cpp sim/harness/cpu_accounting.cpp
            sim/harness/trace_end.cpp sim/harness/process_usage_${KORVEL_HOST}.cpp)
target_link_libraries(sim_harness PUBLIC sim_machine)

# korvel-*: korvel over the host's seam (platform_linux or platform_win32);
# korvel-sim-*: over the simulated machine. Each build adds the configuration's
# resources in its own form.
foreach(cfg kt72m rq35vw41)
  add_executable(korvel-${cfg} ${KORVEL_ENTRY_SOURCE})
  target_link_libraries(korvel-${cfg} PRIVATE korvel_core korvel_development_guard config_${cfg}
                        platform_${KORVEL_HOST})
  add_executable(korvel-sim-${cfg} sim/harness/korvel_sim_main.cpp)
  target_link_libraries(korvel-sim-${cfg} PRIVATE korvel_core korvel_sim_development_guard
                        config_${cfg} sim_harness)
  set_target_properties(korvel-${cfg} korvel-sim-${cfg} PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()

