# Run at install time, when the prefix is known (it may be given to `cmake --install --prefix`):
# writes the desktop entry. In a folder of its own, it names the installed program and its folder
# by their full paths; in the system, the program by its name, as it is on the PATH (the program
# finds the user's folder itself).
# In: QALVENOR_TEMPLATE, QALVENOR_OUTPUT, QALVENOR_LAYOUT (folder or system), and
# CMAKE_INSTALL_PREFIX as the install sets it.

if(QALVENOR_LAYOUT STREQUAL "system")
  set(QALVENOR_DESKTOP_START "Exec=qalvenor")
  configure_file("${QALVENOR_TEMPLATE}" "${QALVENOR_OUTPUT}" @ONLY)
  return()
endif()

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

# A string value of a desktop entry escapes its backslashes.
function(desktop_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Exec is one argument in double quotes, inside which " ` $ and \ take a backslash; a literal %
# is doubled; then the whole is a string value as above.
set(exec "${prefix}/qalvenor")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
desktop_string(exec "\"${exec}\"")
desktop_string(path "${prefix}")
set(QALVENOR_DESKTOP_START "Exec=${exec}\nPath=${path}")

configure_file("${QALVENOR_TEMPLATE}" "${QALVENOR_OUTPUT}" @ONLY)
