# Run by the build (cmake -P): writes the source that holds the program's
# version text and number. The text is the project's version, plus the commit
# when the source folder is a git checkout of its own; it is looked up at
# every build, so a new commit shows without configuring again. The file is
# rewritten only when the text changes, so nothing else is rebuilt.
#
# Inputs: SOURCE_DIR, OUTPUT, TEMPLATE, VERSION (major.minor.patch), GIT (may be empty).

string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
# The numeric version scripts compare: major, two digits of minor, three of patch.
math(EXPR LV_VERSION_NUMBER "${major} * 100000 + ${minor} * 1000 + ${patch}")

set(LV_VERSION_TEXT "lorvet16 ${VERSION}")
if(GIT)
  # Only a checkout whose top is this source folder: an unpacked copy inside
  # some other repository must not take that repository's commit.
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" src)
  endif()
  if(rc EQUAL 0 AND top STREQUAL src)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty
                    OUTPUT_VARIABLE commit RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND commit)
      set(LV_VERSION_TEXT "${LV_VERSION_TEXT} (git ${commit})")
    endif()
  endif()
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
