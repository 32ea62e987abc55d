# `cmake --install` into a scratch prefix: the program, its four modules
# under lib/lorvet16, the manual page and the README; and the installed
# program answers --version and loads its socket module from there.
# Inputs: BUILD_DIR, PREFIX.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/lorvet16 lib/lorvet16/LVO16I12.so lib/lorvet16/LVO16F13.so
          lib/lorvet16/LVO32I12.so lib/lorvet16/LVO32I20.so
          share/man/man1/lorvet16.1.gz share/doc/lorvet16/README.md)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

execute_process(COMMAND ${PREFIX}/bin/lorvet16 --version
                OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^lorvet16 [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "installed --version: status ${rc}, \"${version}\"")
endif()

# Nothing beside the installed program but the installed tree: the module
# must come from lib/lorvet16.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LVTCPIPDLL --unset=LV_LINE HOME=${PREFIX}
                        ${PREFIX}/bin/lorvet16 -Y -C "show network, exit"
                INPUT_FILE /dev/null OUTPUT_VARIABLE shown ERROR_VARIABLE shown RESULT_VARIABLE rc)
string(FIND "${shown}" " Module: ${PREFIX}/lib/lorvet16/LVO16F13.so\n" at)
if(NOT rc EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "the installed program did not load its module (status ${rc}):\n${shown}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message("installed tree complete; module loaded from ${PREFIX}/lib/lorvet16")
