# Embeds a text file into a target at build time as a function returning
# std::string_view:
#   korva_embed_text(<target> <input file> <namespace> <function>)
# The generated source is rebuilt whenever the input changes.
#
# Run as a script (cmake -P) it writes that source:
#   -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name>
set(KORVA_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" text)
  string(FIND "${text}" ")KORVA_EMBED\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the embedding delimiter )KORVA_EMBED\"")
  endif()
  file(WRITE "${OUTPUT}.tmp"
       "// Generated from ${INPUT} at build time.\n"
       "#include <string_view>\n\n"
       "namespace ${NAMESPACE} {\n\n"
       "std::string_view ${FUNCTION}() {\n"
       "  static constexpr char kText[] = R\"KORVA_EMBED(${text})KORVA_EMBED\";\n"
       "  return {kText, sizeof(kText) - 1};\n"
       "}\n\n"
       "}  // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

function(korva_embed_text target input namespace function)
  get_filename_component(name ${input} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}_${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace}
            -DFUNCTION=${function} -P ${KORVA_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${KORVA_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
