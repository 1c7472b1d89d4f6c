# Run at install time, when the prefix is known (it may be given to `cmake --install --prefix`):
# writes the desktop entry that names the installed program and its folder by their full paths.
# In: QALVENOR_TEMPLATE, QALVENOR_OUTPUT, and CMAKE_INSTALL_PREFIX as the install sets it.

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
desktop_string(QALVENOR_DESKTOP_EXEC "\"${exec}\"")
desktop_string(QALVENOR_DESKTOP_PATH "${prefix}")

configure_file("${QALVENOR_TEMPLATE}" "${QALVENOR_OUTPUT}" @ONLY)
