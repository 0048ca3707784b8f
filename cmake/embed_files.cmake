# Writes OUT, a C++ file that holds each of FILES (paths relative to ROOT) as a byte array and
# defines webFiles() over them. Run at build time whenever one of the files changes. FILES is
# comma-separated, so the list survives the build tool's shell.
string(REPLACE "," ";" FILES "${FILES}")
set(body "")
set(table "")
set(index 0)
foreach(rel ${FILES})
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "alignas(8) const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${rel}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the files under ui/; do not edit.\n#include \"ui/web_files.hpp\"\n\nnamespace morvane {\nnamespace {\n${body}\nconst EmbeddedFile kFiles[] = {\n${table}};\n}  // namespace\n\nstd::span<const EmbeddedFile> webFiles() { return kFiles; }\n\n}  // namespace morvane\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
