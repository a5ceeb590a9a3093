# cmake -DGROFF=groff -DINPUT=zorvik.1 -DOUTPUT=zorvik.txt -P RenderManPage.cmake
# The man page as plain text for the Windows package: no overstriking, no
# escape sequences, CR LF line ends.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -rLL=78n -rHY=0 ${INPUT}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${INPUT}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
