# A path as a resource script string: backslashes doubled; a double quote
# cannot stand in one, so such a path stops the configure.
function(korvel_rc_path path out_var)
  if(path MATCHES "\"")
    message(FATAL_ERROR "korvel: a resource file path may not hold a double quote: ${path}")
  endif()
  string(REPLACE "\\" "\\\\" path "${path}")
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

# korvel_program_resources(NAME DESCRIPTION LEVEL [INCLUDE_RC])
# Writes ${GEN}/NAME.rc: the program's manifest (requested execution level
# LEVEL), its VERSIONINFO (version from project()), and INCLUDE_RC's resources.
function(korvel_program_resources name description level)
  set(include_rc "${ARGN}")
  set(v ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  # A development build says so wherever Windows shows a file's properties.
  set(flags 0x0L)
  set(special "")
  if(KORVEL_BUILD_KIND STREQUAL "development")
    set(flags 0x20L)   # VS_FF_SPECIALBUILD
    set(special "            VALUE \"SpecialBuild\", \"Development build: carries test images, updates no real drive\"\n")
  endif()
  set(manifest "${GEN}/${name}.manifest")
  file(CONFIGURE OUTPUT "${manifest}" CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>
<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">
  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level=\"${level}\" uiAccess=\"false\"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
</assembly>
")
  set(rc "// Generated: the resources of ${name}.exe.\n")
  if(include_rc)
    korvel_rc_path("${include_rc}" include_rc)
    string(APPEND rc "#include \"${include_rc}\"\n")
  endif()
  korvel_rc_path("${manifest}" manifest)
  string(APPEND rc "1 24 \"${manifest}\"

1 VERSIONINFO
FILEVERSION ${v}
PRODUCTVERSION ${v}
FILEFLAGSMASK 0x3FL
FILEFLAGS ${flags}
FILEOS 0x40004L
FILETYPE 0x1L
FILESUBTYPE 0x0L
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"040904B0\"
        BEGIN
            VALUE \"CompanyName\", \"Varnolt\"
            VALUE \"FileDescription\", \"${description}\"
            VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
            VALUE \"InternalName\", \"${name}\"
            VALUE \"OriginalFilename\", \"${name}.exe\"
            VALUE \"ProductName\", \"Varnolt FW Updater\"
            VALUE \"ProductVersion\", \"${PROJECT_VERSION}\"
${special}        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x409, 1200
    END
END
")
  file(CONFIGURE OUTPUT "${GEN}/${name}.rc" CONTENT "${rc}")
endfunction()
