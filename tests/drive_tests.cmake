# drive_tests: drive access and the update's pure parts, in process, over the
# simulated machine (tests/drive, and the update's own under tests/update). The
# native tests (tests/CMakeLists.txt) and the Windows ones under Wine
# (cmake/windows.cmake) both build it from here; each adds the kt72m resources
# its platform carries.
set(here ${CMAKE_CURRENT_LIST_DIR})
add_executable(drive_tests
  ${here}/drive/process_state.cpp ${here}/drive/transport_test.cpp ${here}/drive/commands_test.cpp
  ${here}/drive/discovery_test.cpp ${here}/drive/media_notification_test.cpp
  ${here}/drive/test_config.cpp ${here}/drive/sim_model_test.cpp ${here}/drive/drive_options_test.cpp
  ${here}/update/percent_test.cpp ${here}/update/development_guard_test.cpp
  ${CMAKE_SOURCE_DIR}/update/development_guard_development.cpp
  ${CMAKE_SOURCE_DIR}/update/development_rules.cpp)
target_link_libraries(drive_tests PRIVATE korvel_core korvel_config sim_machine GTest::gtest_main)
target_compile_definitions(drive_tests PRIVATE KORVEL_VERSION="${PROJECT_VERSION}")
