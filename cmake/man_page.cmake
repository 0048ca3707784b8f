# Writes a program's manual page from its own usage texts, so the page never tells anything the
# program does not: `cmake -DPROGRAM=… -DNAME=… -DWHAT=… -DVERSION=… -DOUT=….1 -P man_page.cmake`.
# The program's "help" word (when it has one) gives the commands, its "-h" the flags.

# Verbatim text as roff: backslashes and minus signs escaped, and no line read as a request.
function(as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# HOME as "~": defaults under it read as a user expects, not as the build machine's folders.
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=~ ${PROGRAM} -h OUTPUT_VARIABLE flags_out ERROR_VARIABLE flags RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR flags STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} -h: exit ${rc}, no usage")
endif()
# The usage names the program as it was started; the page names it as a user starts it.
string(REPLACE "${PROGRAM}" "${NAME}" flags "${flags}")
as_roff("${flags}" flags)

set(page ".TH ${NAME} 1 \"\" \"${NAME} ${VERSION}\" \"Órdenes de usuario\"\n")
string(APPEND page ".SH NOMBRE\n${NAME} \\- ${WHAT}\n")
if(HAS_COMMANDS)
  execute_process(COMMAND ${PROGRAM} help OUTPUT_VARIABLE commands RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} help: exit ${rc}")
  endif()
  as_roff("${commands}" commands)
  string(APPEND page ".SH SINOPSIS\n.B ${NAME}\n[\\fIopciones\\fR]\n.br\n.B ${NAME}\n\\fIorden\\fR [\\fIopciones\\fR]\n")
  string(APPEND page ".SH DESCRIPCIÓN\n${DESCRIPTION}\n")
  string(APPEND page ".SH ÓRDENES\n.nf\n${commands}.fi\n")
else()
  string(APPEND page ".SH SINOPSIS\n.B ${NAME}\n[\\fIopciones\\fR]\n")
  string(APPEND page ".SH DESCRIPCIÓN\n${DESCRIPTION}\n")
endif()
string(APPEND page ".SH OPCIONES\n.nf\n${flags}.fi\n")
if(SEE_ALSO)
  string(APPEND page ".SH VÉASE TAMBIÉN\n${SEE_ALSO}\n")
endif()
file(WRITE ${OUT} "${page}")
