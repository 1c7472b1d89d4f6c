# Installs the build into a fresh prefix (with a space and a '$' in its name) and checks that the
# folder holds everything, that the desktop entry names the installed files and is valid, and that
# the installed qalvenor-db makes a phone book there.
# In: BUILD_DIR, PREFIX, and VALIDATOR (desktop-file-validate, or empty where it is missing).

function(fail message)
  message(FATAL_ERROR "install test: ${message}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("cmake --install failed: ${output}")
endif()

foreach(name qalvenor qalvenor-db qalvenor.png qalvenor.desktop)
  if(NOT EXISTS "${PREFIX}/${name}")
    fail("${name} is not in the installed folder")
  endif()
endforeach()
file(GLOB installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(LENGTH installed count)
if(NOT count EQUAL 4)
  fail("the installed folder holds more than the four files: ${installed}")
endif()

file(READ "${PREFIX}/qalvenor.desktop" entry)
string(REPLACE "$" "\\\\$" quoted_prefix "${PREFIX}")
foreach(line "Exec=\"${quoted_prefix}/qalvenor\"" "Icon=${PREFIX}/qalvenor.png"
             "Name=دليل الهاتف" "Type=Application")
  string(FIND "${entry}" "${line}\n" at)
  if(at EQUAL -1)
    fail("the desktop entry lacks the line '${line}':\n${entry}")
  endif()
endforeach()
if(VALIDATOR)
  execute_process(COMMAND "${VALIDATOR}" "${PREFIX}/qalvenor.desktop"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    fail("desktop-file-validate: ${output}")
  endif()
endif()

execute_process(COMMAND "${PREFIX}/qalvenor-db" create "${PREFIX}/db1.mdb"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
execute_process(COMMAND "${PREFIX}/qalvenor-db" check "${PREFIX}/db1.mdb"
                RESULT_VARIABLE check_status OUTPUT_VARIABLE check_output ERROR_VARIABLE check_output)
if(NOT status EQUAL 0 OR NOT check_status EQUAL 0)
  fail("the installed qalvenor-db does not make a phone book: ${output}${check_output}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
