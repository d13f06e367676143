# The libraries that the native and the Windows builds share, named once.
# KORVEL_HOST (posix or win32) picks each one's per-host file; everything
# else, the programs and the resources, is up to each build.

set(KORVEL_CORE_SOURCES
  drive/transport.cpp drive/commands.cpp drive/discovery.cpp drive/media_notification.cpp
  drive/console.cpp update/entry.cpp update/select_image.cpp update/resources.cpp update/launcher.cpp
  update/download.cpp update/monitor.cpp update/follow_drive.cpp update/run_record.cpp)
set(KORVEL_VERIFIER_SOURCES verifier/verify_image.cpp verifier/cert_chain.cpp
    verifier/image_file_${KORVEL_HOST}.cpp)
if(KORVEL_HOST STREQUAL "posix")
  set(KORVEL_REAL_HOST_SOURCES platform/posix/posix_host.cpp platform/linux/sealed_files.cpp
      platform/posix/embedded_resources.cpp)
  set(KORVEL_HOST_SUPPORT_SOURCES platform/host_text.cpp platform/posix/interrupt_restore.cpp)
  set(KORVEL_HOST_LIBRARIES "")
else()
  set(KORVEL_REAL_HOST_SOURCES platform/win32/win32_host.cpp)
  set(KORVEL_HOST_SUPPORT_SOURCES platform/host_text.cpp)
  set(KORVEL_HOST_LIBRARIES bcrypt advapi32)
endif()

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
  add_library(korvel_development_guard OBJECT update/development_guard_development.cpp)
else()
  add_library(korvel_development_guard OBJECT update/development_guard_none.cpp)
endif()
add_library(korvel_no_development_guard OBJECT update/development_guard_none.cpp)

# ---- the real host's operations --------------------------------------------------
# The seam's Plat* of the real programs; compiled once more into namespace
# realhost for the simulated machine, which stands on them (platform/real_host.h).
add_library(host_support STATIC ${KORVEL_HOST_SUPPORT_SOURCES})
add_library(real_host STATIC ${KORVEL_REAL_HOST_SOURCES})
target_link_libraries(real_host PUBLIC host_support ${KORVEL_HOST_LIBRARIES})
add_library(real_host_in_sim STATIC ${KORVEL_REAL_HOST_SOURCES})
target_compile_definitions(real_host_in_sim PRIVATE KORVEL_REAL_HOST_NAMESPACE)
target_link_libraries(real_host_in_sim PUBLIC host_support ${KORVEL_HOST_LIBRARIES})

# ---- the simulated machine ---------------------------------------------------------
add_library(test_firmware STATIC tools/common/test_firmware.cpp)
add_library(simdrive STATIC sim/drive/sim_drive.cpp)
target_link_libraries(simdrive PUBLIC test_firmware)
add_library(sim_common STATIC sim/common/faults.cpp sim/common/drive_options.cpp sim/common/text.cpp)
target_link_libraries(sim_common PUBLIC simdrive)
add_library(sim_machine STATIC sim/machine/platform_sim.cpp sim/machine/sim_machine.cpp
            sim/machine/file_rewrite_${KORVEL_HOST}.cpp)
target_link_libraries(sim_machine PUBLIC sim_common real_host_in_sim)
add_library(sim_harness STATIC sim/harness/sim_options.cpp sim/harness/process_usage_${KORVEL_HOST}.cpp)
target_link_libraries(sim_harness PUBLIC sim_machine)

foreach(t korvel_core korvel_config config_kt72m config_rq35vw41 korvel_development_guard
        korvel_no_development_guard host_support real_host real_host_in_sim test_firmware simdrive
        sim_common sim_machine sim_harness)
  target_compile_options(${t} PRIVATE -Wall -Wextra -Werror)
endforeach()
