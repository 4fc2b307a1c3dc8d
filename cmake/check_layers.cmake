cmake_minimum_required(VERSION 3.25)
# The platform layer's include rule (cmake -DSOURCE_DIR=<repo> -P check_layers.cmake):
#  - a file under src/platform includes, with quotes, only the platform's own headers: its public
#    ones ("platform/…", in include/) and its private ones ("platform/detail/…", in private/);
#  - no file elsewhere (program, tests, tools) includes a private one.
# Angle-bracket includes (system and library headers) are not checked.
set(platform_dir ${SOURCE_DIR}/src/platform)
set(failures "")

file(GLOB_RECURSE platform_files ${platform_dir}/*.cpp ${platform_dir}/*.hpp)
foreach(file IN LISTS platform_files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "^platform/" OR (NOT EXISTS ${platform_dir}/include/${header}
                                           AND NOT EXISTS ${platform_dir}/private/${header}))
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
      list(APPEND failures "${rel} includes \"${header}\", which is not a platform header")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE other_files ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp
     ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.hpp ${SOURCE_DIR}/tools/*.cpp
     ${SOURCE_DIR}/tools/*.hpp ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.hpp)
foreach(file IN LISTS other_files)
  string(FIND "${file}" "${platform_dir}/" in_platform)
  if(in_platform EQUAL 0)
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(header MATCHES "(^|/)platform/detail/|(^|/)private/")
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
      list(APPEND failures "${rel} includes the platform's private header \"${header}\"")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layer rule broken:\n  ${text}")
endif()
