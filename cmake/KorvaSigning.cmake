# Signing what the build makes.
#
# The agent loads libraries and starts programs only when they carry a valid
# detached signature by the publisher (platform/DetachedSignature.h). Each
# build tree makes its own publisher key pair once, with korva_sign; it is
# never committed and never leaves the build tree:
#
#   KORVA_PUBLISHER_PRIVATE_KEY  <build>/keys/publisher.key (0600, folder 0700)
#   KORVA_PUBLISHER_PUBLIC_KEY   <build>/keys/publisher.pem
#   KORVA_STAGED_PUBLISHER_KEY   <stage>/trust/publisher.pem, the copy the
#                                staged programs verify against
#
# korva_sign_target(<target>)
#   Signs the target's own file after every build of it (<file>.sig beside
#   it).
# korva_sign_file(<target> <file>)
#   Signs <file> (generator expressions allowed) after every build of
#   <target>, e.g. a copy the target places in the stage.
#
# A signed target is linked again when the key pair changes, so no stale
# signature survives a new key.

set(KORVA_KEY_DIR ${CMAKE_BINARY_DIR}/keys)
set(KORVA_PUBLISHER_PRIVATE_KEY ${KORVA_KEY_DIR}/publisher.key)
set(KORVA_PUBLISHER_PUBLIC_KEY ${KORVA_KEY_DIR}/publisher.pem)
set(KORVA_STAGED_PUBLISHER_KEY ${KORVA_STAGE_DIR}/trust/publisher.pem)

# Naming korva_sign in COMMAND builds it first without making the key depend
# on its file: relinking the tool must not replace the key.
add_custom_command(
  OUTPUT ${KORVA_PUBLISHER_PRIVATE_KEY} ${KORVA_PUBLISHER_PUBLIC_KEY}
  COMMAND install -d -m 0700 ${KORVA_KEY_DIR}
  COMMAND korva_sign keygen ${KORVA_PUBLISHER_PRIVATE_KEY} ${KORVA_PUBLISHER_PUBLIC_KEY}
  COMMENT "Making the build's publisher key pair"
  VERBATIM)

# The verifier refuses a key in a folder others can write, whatever the umask.
add_custom_command(
  OUTPUT ${KORVA_STAGED_PUBLISHER_KEY}
  COMMAND install -d -m 0755 ${KORVA_STAGE_DIR} ${KORVA_STAGE_DIR}/trust
  COMMAND install -m 0644 ${KORVA_PUBLISHER_PUBLIC_KEY} ${KORVA_STAGED_PUBLISHER_KEY}
  DEPENDS ${KORVA_PUBLISHER_PUBLIC_KEY}
  COMMENT "Staging the publisher key"
  VERBATIM)

add_custom_target(korva_publisher_key ALL
  DEPENDS ${KORVA_PUBLISHER_PRIVATE_KEY} ${KORVA_PUBLISHER_PUBLIC_KEY}
          ${KORVA_STAGED_PUBLISHER_KEY})
add_dependencies(korva_publisher_key korva_sign)

function(korva_sign_file target file)
  add_dependencies(${target} korva_publisher_key)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND korva_sign sign ${KORVA_PUBLISHER_PRIVATE_KEY} ${file}
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KORVA_PUBLISHER_PRIVATE_KEY})
endfunction()

function(korva_sign_target target)
  korva_sign_file(${target} $<TARGET_FILE:${target}>)
endfunction()
