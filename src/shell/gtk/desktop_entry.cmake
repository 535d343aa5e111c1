# Install step: writes the desktop entry with Exec naming the program under the prefix the
# install actually uses (`cmake --install --prefix` may differ from the configured one).
# Expects KAVELO_DESKTOP_TEMPLATE, KAVELO_BINDIR and KAVELO_DATADIR (each relative to the
# prefix or absolute).
foreach(dir KAVELO_BINDIR KAVELO_DATADIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()

set(program "${KAVELO_BINDIR}/kavelo")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "a desktop entry cannot name a program whose path holds a line break")
endif()
# A path with a character the entry's Exec reserves is quoted, with the escapes of a quoted
# argument and then those of the entry's string values.
if(program MATCHES "[] \t\"'\\\\<>~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "`" "\\`" program "${program}")
  string(REPLACE "$" "\\$" program "${program}")
  set(program "\"${program}\"")
  string(REPLACE "\\" "\\\\" program "${program}")
endif()
string(REPLACE "%" "%%" KAVELO_EXEC "${program}")

set(entry "$ENV{DESTDIR}${KAVELO_DATADIR}/applications/cz.kavelo.launcher.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${KAVELO_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
