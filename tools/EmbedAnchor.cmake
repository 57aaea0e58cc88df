# Writes OUTPUT, a source defining releaseAnchorCertificatePem() with the contents of ANCHOR (a PEM
# file), or with nothing when ANCHOR is empty.
set(pem "")
if(ANCHOR)
  file(READ "${ANCHOR}" pem)
endif()
string(HEX "${pem}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "#include \"codesign/ReleaseAnchor.h\"\n\nnamespace vintrel::codesign {\n\nstd::string releaseAnchorCertificatePem() {\n    static const char bytes[] = {${bytes} '\\0'};\n    return std::string(bytes, sizeof bytes - 1);\n}\n\n}  // namespace vintrel::codesign\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
