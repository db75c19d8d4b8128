# Read by cpack before it packs, once per generator.
#
# File times inside the packages come from SOURCE_DATE_EPOCH. If it is
# not set, the time of the last commit is used, so two checkouts of one
# commit give the same package bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_VELLOX_GIT)
  execute_process(
    COMMAND "${CPACK_VELLOX_GIT}" -C "${CPACK_VELLOX_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
