# tallowby_embed(<target> SYMBOL <name> FILE <input>)
# Compiles <input> into <target> as `extern const std::span<const std::byte> <name>`
# (declared by the caller's own header), regenerated whenever the file changes.
function(tallowby_embed target)
  cmake_parse_arguments(ARG "" "SYMBOL;FILE" "" ${ARGN})
  get_filename_component(input "${ARG_FILE}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_SYMBOL}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND tallowby_bin2cpp "${ARG_SYMBOL}" "${input}" "${output}"
    DEPENDS tallowby_bin2cpp "${input}"
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
