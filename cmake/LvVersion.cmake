# lv_version_source(TARGET): adds to TARGET the generated source that defines
# version_text and version_number, brought up to date at every build.
find_package(Git QUIET)

# The numeric version packs minor and patch into fixed digits.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]?[0-9]\\.[0-9]?[0-9]?[0-9]$")
  message(FATAL_ERROR "project version ${PROJECT_VERSION}: must be major.minor.patch, "
                      "minor below 100 and patch below 1000")
endif()

function(lv_version_source target)
  set(out ${PROJECT_BINARY_DIR}/generated/version.cpp)
  add_custom_target(lv_version_stamp
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${out}
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/version.cpp.in
            -DVERSION=${PROJECT_VERSION} -DGIT=${GIT_EXECUTABLE}
            -P ${PROJECT_SOURCE_DIR}/cmake/version.cmake
    BYPRODUCTS ${out}
    COMMENT "Looking up the version text"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} lv_version_stamp)
endfunction()
