# Writes a C++ source carrying files inside the program: every file below DIR (named "ui/" and
# its path inside DIR) and the EXTRA files (named "shell/" and their file name).
# Inputs: DIR, EXTRA (a ;-list, passed with , in place of ;), OUTPUT.
if(NOT EXISTS "${DIR}/index.html")
  message(FATAL_ERROR "${DIR}/index.html is missing: build the interface first (target ui)")
endif()
file(GLOB_RECURSE ui_files RELATIVE "${DIR}" "${DIR}/*")
list(SORT ui_files)
set(names "")
set(paths "")
foreach(f IN LISTS ui_files)
  list(APPEND names "ui/${f}")
  list(APPEND paths "${DIR}/${f}")
endforeach()
string(REPLACE "," ";" extra "${EXTRA}")
foreach(f IN LISTS extra)
  get_filename_component(base "${f}" NAME)
  list(APPEND names "shell/${base}")
  list(APPEND paths "${f}")
endforeach()

set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS names)
  list(GET paths ${index} path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "const unsigned char file_${index}[] = {${hex}0};\n")
  string(APPEND table "    {\"${name}\", {file_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time. Do not edit.\n"
  "#include \"shell/gtk/embedded_files.hpp\"\n\n"
  "namespace kavelo::shell {\nnamespace {\n\n${body}\n"
  "const EmbeddedFile files[] = {\n${table}};\n\n}  // namespace\n\n"
  "std::span<const EmbeddedFile> embedded_files() {\n  return files;\n}\n\n"
  "}  // namespace kavelo::shell\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
