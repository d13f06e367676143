# The generated parts of the Linux package's debian/ (packaging/debian): control
# with the Maintainer, changelog with the version, the commit and the release's
# time (SOURCE_DATE_EPOCH, default the last commit's). packaging/release.sh
# puts them beside the rest.

korvel_release_time("%a, %d %b %Y %H:%M:%S +0000" KORVEL_CHANGELOG_DATE)

set(KORVEL_COMMIT_NOTE "")
execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse --show-toplevel
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(top STREQUAL CMAKE_SOURCE_DIR)
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(KORVEL_COMMIT_NOTE " (commit ${commit})")
endif()
foreach(name control changelog)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/debian/${name}.in"
                 "${CMAKE_BINARY_DIR}/debian/${name}" @ONLY)
endforeach()
