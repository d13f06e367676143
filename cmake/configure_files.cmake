# Files written or unpacked while configuring (or by a cmake -P step), each
# touched only when its content changes, so that configuring again rebuilds
# nothing that did not change.
include_guard(GLOBAL)

# Writes content to path; an unchanged file keeps its time.
function(korvel_write_if_changed path content)
  file(WRITE "${path}.tmp" "${content}")
  file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.tmp")
endfunction()

# Unpacks archive into destination, unless the file named stamp there says it
# already was; a new stamp starts again from an empty destination.
function(korvel_extract_once archive destination stamp)
  if(NOT EXISTS "${destination}/${stamp}")
    file(REMOVE_RECURSE "${destination}")
    file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${destination}")
    file(TOUCH "${destination}/${stamp}")
  endif()
endfunction()
