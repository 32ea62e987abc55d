# libvterm, the reference terminal some tests and benchmarks compare the
# screen model with. Sets LibVterm_FOUND and the target LibVterm::vterm.
# -DCMAKE_DISABLE_FIND_PACKAGE_LibVterm=ON builds as if it were absent.
find_path(LibVterm_INCLUDE_DIR vterm.h)
find_library(LibVterm_LIBRARY vterm)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibVterm REQUIRED_VARS LibVterm_LIBRARY LibVterm_INCLUDE_DIR)
if(LibVterm_FOUND AND NOT TARGET LibVterm::vterm)
  add_library(LibVterm::vterm UNKNOWN IMPORTED)
  set_target_properties(LibVterm::vterm PROPERTIES IMPORTED_LOCATION "${LibVterm_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${LibVterm_INCLUDE_DIR}")
endif()
mark_as_advanced(LibVterm_INCLUDE_DIR LibVterm_LIBRARY)
