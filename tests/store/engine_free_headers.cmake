# Fails when a file given, or a project header it includes however indirectly, includes a header
# of an engine: one in store/sqlite/ or store/postgres/, or the engines' own libraries' headers.
# The seam, the connection and the window see the store through engine-free headers only.
#   cmake -DROOT=<source folder> -DFILES=<file;file;...> -P engine_free_headers.cmake
# FILES are relative to ROOT; a folder among them stands for the files in it.

cmake_minimum_required(VERSION 3.25)

set(pending "")
foreach(file IN LISTS FILES)
  if(IS_DIRECTORY "${ROOT}/${file}")
    file(GLOB inside RELATIVE "${ROOT}" "${ROOT}/${file}/*.h" "${ROOT}/${file}/*.cpp")
    list(APPEND pending ${inside})
  else()
    list(APPEND pending "${file}")
  endif()
endforeach()

set(seen "")
set(faults "")
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${file}")
  if(NOT EXISTS "${ROOT}/${file}")
    message(FATAL_ERROR "'${file}' is not in ${ROOT}")
  endif()
  file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" included "${line}")
    if(included MATCHES "^store/(sqlite|postgres)/" OR included MATCHES "^(sqlite3|libpq-fe)\\.h$")
      list(APPEND faults "${file} includes ${included}")
    elseif(line MATCHES "\"" AND EXISTS "${ROOT}/${included}")
      list(APPEND pending "${included}")
    endif()
  endforeach()
endwhile()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "engine headers reached from engine-free code:\n  ${listed}")
endif()
list(LENGTH seen count)
message(STATUS "${count} files, no engine header among their includes")
