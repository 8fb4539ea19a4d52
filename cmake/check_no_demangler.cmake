# Fails when the link map MAP of the program FILE shows that the C++ runtime's demangler
# (__cxa_demangle) went into it: the project's terminate handler (platform/linux/
# terminate.cpp) is there so that nothing pulls it in. With REMOVE_ON_FAILURE (after a
# link) such a program is removed, so that no build leaves it behind as up to date.
# cmake -DMAP=prog.map -DFILE=prog [-DREMOVE_ON_FAILURE=ON] -P check_no_demangler.cmake
file(READ "${MAP}" map)
if(NOT map MATCHES "Memory map|Linker script and memory map")
  message(FATAL_ERROR "${MAP}: no link map to check")
endif()
if(map MATCHES "__cxa_demangle")
  if(REMOVE_ON_FAILURE)
    file(REMOVE "${FILE}")
  endif()
  message(FATAL_ERROR "${FILE}: carries the C++ runtime's demangler (__cxa_demangle): "
    "something linked the runtime's own terminate handler")
endif()
