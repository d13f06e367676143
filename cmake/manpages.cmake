# The manual pages of a vendor build's Linux programs, written into build/man/ from
# packaging/man/*.in and installed with the programs. Their date is the
# release's (SOURCE_DATE_EPOCH, default the last commit's time); their
# REPORTING BUGS names the package's Maintainer.

set(man_dir "${CMAKE_BINARY_DIR}/man")
korvel_release_time("%Y-%m-%d" DATE)
set(VERSION "${PROJECT_VERSION}")
if(KORVEL_PACKAGE_MAINTAINER STREQUAL "")
  set(REPORTING "Report problems to the drive's maker.")
else()
  set(REPORTING "Report problems to ${KORVEL_PACKAGE_MAINTAINER}.")
endif()

# korvel_man_page(PROGRAM SECTION TEMPLATE MODEL ACCEPTS)
function(korvel_man_page program section template model accepts)
  string(TOUPPER "${program}" PROGRAM_UPPER)
  set(PROGRAM "${program}")
  set(MODEL "${model}")
  set(ACCEPTS "${accepts}")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/man/${template}"
                 "${man_dir}/${program}.${section}" @ONLY)
  install(FILES "${man_dir}/${program}.${section}" DESTINATION share/man/man${section})
endfunction()

korvel_man_page(chekval 1 chekval.1.in "" "")
korvel_man_page(korvel-kt72m 8 korvel.8.in KT72M
    "It updates a drive that reports vendor VARNOLT and product \"Optical Drive\": from firmware KT10, KT11 or KT12 to KT12, and from KW10, KW11 or KW12 to KW12.")
  korvel_man_page(korvel-rq35vw41 8 korvel.8.in RQ35VW41
    "It updates a drive that reports vendor TOLVANEK and product \"BD\\-RE\\ \\ RQ35VW41\" (two blanks): from firmware 1.00 or 1.01 to 1.02.")
