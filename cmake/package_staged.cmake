# Run by cpack on the installed tree, before it packs it.
#
# The program's .comment section only names the compilers of every
# object linked in; strip leaves it, Debian packages do not ship it.
set(program "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VELLOX_PROGRAM}")
if(CPACK_VELLOX_OBJCOPY AND CPACK_VELLOX_PROGRAM AND EXISTS "${program}")
  execute_process(COMMAND "${CPACK_VELLOX_OBJCOPY}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot remove the .comment section of ${program}")
  endif()
endif()
