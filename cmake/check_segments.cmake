# Fails when a program in FILES (a list) has a segment that is both writable and
# executable: code that could be rewritten at run time. READELF reads the program headers.
# With REMOVE_ON_FAILURE (after a link) such a program is removed, so that no build leaves
# it behind as up to date.
# cmake -DREADELF=readelf -DFILES="a;b" [-DREMOVE_ON_FAILURE=ON] -P check_segments.cmake
if(NOT READELF)
  set(READELF readelf)
endif()
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -lW ${file} OUTPUT_VARIABLE headers
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "Program Headers:")
    message(FATAL_ERROR "${file}: no program headers to check")
  endif()
  # A program header line: the type, five numbers, the flags (R, W, E or blank), the
  # alignment.
  string(REGEX MATCHALL "\n *[A-Z_]+ +0x[^\n]* [R ]WE +0x[0-9a-f]+" writable_code "${headers}")
  foreach(line IN LISTS writable_code)
    string(REGEX REPLACE " +" " " line "${line}")
    string(STRIP "${line}" line)
    message(NOTICE "${file}: a writable and executable segment: ${line}")
    set(found TRUE)
  endforeach()
  if(writable_code AND REMOVE_ON_FAILURE)
    file(REMOVE "${file}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "code that could be rewritten while it runs")
endif()
