# Run by cpack after it has packed.
#
# cpack's zip lists the files in the order the file system returns them
# and stores each time in the builder's time zone. The zip is written
# again from the same files in name order, in UTC. cmake -E tar, like
# cpack, gives every entry the time of SOURCE_DATE_EPOCH (see
# package_config.cmake), which it inherits; --mtime would set only the
# modification time and leave the others of the staged files.

# Only a zip with its files at its top, as the Windows one is.
if(NOT CPACK_GENERATOR STREQUAL "ZIP" OR NOT DEFINED CPACK_INCLUDE_TOPLEVEL_DIRECTORY
   OR CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
  return()
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
            "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip -- ${entries}
    WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot write ${zip}")
  endif()
endforeach()
