# Installs the build into a scratch prefix and checks what lands there: both programs, a man
# page for each that man renders without warnings, and the example station, which the installed
# programs run and score. Run by ctest as: cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ended with ${rc}")
endif()

set(station share/lysiproc/examples/station)
foreach(f bin/lysiproc bin/lysi share/man/man1/lysiproc.1 share/man/man1/lysi.1
          ${station}/param.dat ${station}/input/mass.dat ${station}/input/filterfile_mass.dat
          ${station}/truth/waterbalance.dat ${station}/truth/dailyprecipitation.dat)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()

find_program(MAN man)
if(MAN)
  foreach(page lysiproc.1 lysi.1)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80
                            "${MAN}" --warnings -l "${PREFIX}/share/man/man1/${page}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE warnings)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "man ${page}: status ${rc}\n${warnings}")
    endif()
  endforeach()
else()
  message(WARNING "man is not installed: the pages were not rendered")
endif()

set(run "${PREFIX}/run")
file(COPY "${PREFIX}/${station}/" DESTINATION "${run}")
file(MAKE_DIRECTORY "${run}/output")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=CET-1 "${PREFIX}/bin/lysiproc"
                WORKING_DIRECTORY "${run}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed lysiproc ended with ${rc} on the example:\n${out}")
endif()
execute_process(COMMAND "${PREFIX}/bin/lysi" score "${run}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "6 lysimeters, 2012/07/10_00:00:00 to 2012/07/13_00:00:00")
  message(FATAL_ERROR "the installed lysi score ended with ${rc}:\n${out}${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
