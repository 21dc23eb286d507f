# Inserts the shell's isolation script at the start of the isolation page's head.
#   cmake -DSOURCE=<isolation/index.html> -DSCRIPT=<isolation_script.js> -DOUTPUT=<out/index.html> -P this
file(READ "${SOURCE}" page)
file(READ "${SCRIPT}" script)
string(FIND "${page}" "<head>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} has no <head>")
endif()
math(EXPR after "${at} + 6")
string(SUBSTRING "${page}" 0 ${after} before_text)
string(SUBSTRING "${page}" ${after} -1 after_text)
file(WRITE "${OUTPUT}" "${before_text}<script>${script}</script>${after_text}")
