# Writes a C++ source holding the trusted root certificates as one PEM text, so the launcher
# checks servers against a fixed list and never against the system's trust store.
# Inputs: BUNDLE (Debian's ca-certificates bundle), EXTRA (optional test root), OUTPUT.
file(READ "${BUNDLE}" pem)
if(EXTRA)
  file(READ "${EXTRA}" extra_pem)
  string(APPEND pem "\n${extra_pem}")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${BUNDLE}. Do not edit.\n"
  "#include \"net/root_certificates.hpp\"\n\n"
  "namespace kavelo::net {\n\n"
  "const std::string_view root_certificates_pem = R\"PEM(${pem})PEM\";\n\n"
  "}  // namespace kavelo::net\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
