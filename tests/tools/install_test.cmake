# Installs the build into a fresh prefix (with a space and a '$' in its name) and checks every file
# in its place: the programs at the root, the icons, desktop entry, metainfo, manual pages and bash
# completion under share/; that the desktop entry and the metainfo pass their validators; that the
# installed qalvenor-db makes a phone book beside the program; and that installing again keeps it.
# Then the system layout of the same build, as a package has it under /usr (into a staging folder
# with DESTDIR): the programs in bin/, the same files under share/ and the documentation; and that
# the folder layout refuses /usr.
# In: BUILD_DIR, PREFIX, DESKTOP_VALIDATOR (desktop-file-validate), APPSTREAMCLI, GROFF, BASH.

function(fail message)
  message(FATAL_ERROR "install test: ${message}")
endfunction()

foreach(tool DESKTOP_VALIDATOR APPSTREAMCLI GROFF BASH)
  if(NOT ${tool})
    fail("${tool} was not found when the build was configured (scripts/install-deps installs it)")
  endif()
endforeach()

# Runs a command that must succeed and print nothing on standard error; its output goes to `out`.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    string(REPLACE ";" " " command "${ARGN}")
    fail("${command} failed (${status}):\n${output}${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(install_build)
  run(ignored ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --component folder)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
install_build()

set(icons share/icons/hicolor)
set(expected
  qalvenor qalvenor-db
  share/applications/qalvenor.desktop
  share/bash-completion/completions/qalvenor-db
  share/man/man1/qalvenor-db.1
  share/man/man1/qalvenor.1
  share/metainfo/io.github.qalvenor.qalvenor.metainfo.xml
  share/locale/ar/LC_MESSAGES/qalvenor-db.mo
  ${icons}/scalable/apps/qalvenor.svg)
set(sizes 16 22 24 32 48 64 128 256)
foreach(size IN LISTS sizes)
  list(APPEND expected ${icons}/${size}x${size}/apps/qalvenor.png)
endforeach()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  fail("the installed files are not the ones expected:\n  ${installed}")
endif()
foreach(program qalvenor qalvenor-db)
  run(ignored test -f "${PREFIX}/${program}" -a -x "${PREFIX}/${program}")
endforeach()

# Each PNG is the size its folder names.
foreach(size IN LISTS sizes)
  set(png "${PREFIX}/${icons}/${size}x${size}/apps/qalvenor.png")
  file(READ "${png}" header LIMIT 24 HEX)
  math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" hex_size "${hex_size}")
  string(LENGTH "${hex_size}" digits)
  math(EXPR pad "8 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  set(dimension "${zeros}${hex_size}")
  string(TOLOWER "89504e470d0a1a0a0000000d49484452${dimension}${dimension}" wanted)
  if(NOT header STREQUAL wanted)
    fail("${png} is not a ${size} x ${size} PNG: its header is ${header}")
  endif()
endforeach()
file(READ "${PREFIX}/${icons}/scalable/apps/qalvenor.svg" svg)
if(NOT svg MATCHES "<svg [^>]*viewBox=\"0 0 ([0-9]+) ([0-9]+)\"" OR
   NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
  fail("the scalable icon is no square SVG drawing")
endif()

# The desktop entry starts the installed program in its folder and names the icon by its name.
set(entry_file "${PREFIX}/share/applications/qalvenor.desktop")
file(READ "${entry_file}" entry)
string(REPLACE "$" "\\\\$" quoted_prefix "${PREFIX}")
foreach(line "Exec=\"${quoted_prefix}/qalvenor\"" "Path=${PREFIX}" "Icon=qalvenor"
             "Name=دفتر الهاتف" "Type=Application")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    fail("the desktop entry lacks the line '${line}':\n${entry}")
  endif()
endforeach()
run(output "${DESKTOP_VALIDATOR}" "${entry_file}")
if(NOT output STREQUAL "")
  fail("desktop-file-validate: ${output}")
endif()

# The metainfo passes on its own and together with the desktop entry it launches.
set(metainfo "${PREFIX}/share/metainfo/io.github.qalvenor.qalvenor.metainfo.xml")
file(READ "${metainfo}" component)
if(NOT component MATCHES "<launchable type=\"desktop-id\">qalvenor.desktop</launchable>")
  fail("the metainfo does not launch qalvenor.desktop")
endif()
run(ignored "${APPSTREAMCLI}" validate --no-net "${metainfo}")
run(ignored "${APPSTREAMCLI}" validate-tree --no-net "${PREFIX}")

# The manual pages render without a warning, in English; qalvenor-db's explains every command and
# its options.
function(check_man_page page)
  run(ignored "${GROFF}" -man -Tutf8 -ww -z "${page}")
  run(text "${GROFF}" -man -Tascii -P-cbou -rLL=200n -rHY=0 "${page}")
  foreach(part IN LISTS ARGN)
    string(FIND "${text}" "${part}" at)
    if(at EQUAL -1)
      fail("the manual page ${page} lacks '${part}':\n${text}")
    endif()
  endforeach()
endfunction()
function(check_man_pages man_dir)
  check_man_page("${man_dir}/qalvenor-db.1"
    "qalvenor-db - make, fill, check and copy out" "SYNOPSIS" "COMMANDS" "FILES"
    "EXAMPLES" "qalvenor-db create PATH" "qalvenor-db sample [--count N [--seed S]] PATH"
    "qalvenor-db import [OPTIONS] SOURCE TARGET" "qalvenor-db export SOURCE TARGET"
    "qalvenor-db check PATH" "--count N" "--code-page CP" ".vcf .vcard" "qalvenor(1)")
  check_man_page("${man_dir}/qalvenor.1"
    "qalvenor - the phone book" "--help" "--version" "FILES" "~/.local/share/qalvenor/db1.mdb"
    "qalvenor-db(1)")
endfunction()
check_man_pages("${PREFIX}/share/man/man1")

# The completion loads in bash and completes qalvenor-db typed by its full path.
run(completion_line "${BASH}" --norc -c
    "source \"$1\" && complete -p qalvenor-db && COMP_WORDS=(\"$2\" sam) COMP_CWORD=1 && _qalvenor_db && echo \"\${COMPREPLY[*]}\""
    bash "${PREFIX}/share/bash-completion/completions/qalvenor-db" "${PREFIX}/qalvenor-db")
if(NOT completion_line STREQUAL "complete -F _qalvenor_db qalvenor-db\nsample\n")
  fail("the installed bash completion does not complete qalvenor-db: ${completion_line}")
endif()

# The installed command finds its translations (where the machine has an Arabic locale; the
# locale test asks for one).
function(check_arabic program)
  execute_process(COMMAND locale -a OUTPUT_VARIABLE locales)
  if(NOT locales MATCHES "ar_JO\\.utf-?8")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LC_ALL --unset=LANGUAGE LANG=ar_JO.UTF-8
                          "${program}" check "${PREFIX}/MISSING"
                  ERROR_VARIABLE errors OUTPUT_QUIET RESULT_VARIABLE ignored)
  if(NOT errors MATCHES "غير موجود")
    fail("the installed ${program} does not answer in Arabic under ar_JO.UTF-8: ${errors}")
  endif()
endfunction()
check_arabic("${PREFIX}/qalvenor-db")

# The installed command makes the phone book beside the installed program; installing again
# leaves it as it is.
set(book "${PREFIX}/db1.mdb")
run(ignored "${PREFIX}/qalvenor-db" sample "${book}")
run(ignored "${PREFIX}/qalvenor-db" check "${book}")
file(SHA256 "${book}" before)
install_build()
file(SHA256 "${book}" after)
if(NOT before STREQUAL after)
  fail("installing again changed the phone book db1.mdb")
endif()
file(REMOVE_RECURSE "${PREFIX}")

# The system layout, staged as a package build stages it.
set(stage "${PREFIX}-stage")
file(REMOVE_RECURSE "${stage}")
run(ignored ${CMAKE_COMMAND} -E env "DESTDIR=${stage}"
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr --component system)
set(root "${stage}/usr")
list(TRANSFORM expected REPLACE "^(qalvenor|qalvenor-db)$" "bin/\\1")
list(APPEND expected share/doc/qalvenor/README.md)
file(GLOB_RECURSE installed RELATIVE "${root}" "${root}/*")
list(FILTER installed EXCLUDE REGEX "^share/doc/qalvenor/docs/")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  fail("the files installed under /usr are not the ones expected:\n  ${installed}")
endif()
if(NOT EXISTS "${root}/share/doc/qalvenor/docs/install.md")
  fail("the documentation is not under /usr/share/doc/qalvenor")
endif()
file(READ "${root}/share/applications/qalvenor.desktop" entry)
if(NOT entry MATCHES "\nExec=qalvenor\n" OR entry MATCHES "\nPath=")
  fail("the desktop entry under /usr does not start qalvenor from the PATH:\n${entry}")
endif()
run(ignored "${DESKTOP_VALIDATOR}" "${root}/share/applications/qalvenor.desktop")
run(ignored "${APPSTREAMCLI}" validate-tree --no-net "${root}")
check_man_pages("${root}/share/man/man1")
check_arabic("${root}/bin/qalvenor-db")
file(REMOVE_RECURSE "${stage}")

# The folder layout, installed into /usr, would put the programs at /usr/qalvenor: it refuses.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${stage}"
                        ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr --component folder
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(status EQUAL 0 OR NOT errors MATCHES "-DCMAKE_INSTALL_PREFIX=/usr" OR EXISTS "${stage}/usr/qalvenor")
  fail("installing the folder layout into /usr was not refused (${status}): ${errors}")
endif()
file(REMOVE_RECURSE "${stage}")
