# Completes the runnable tree in the stage folder (cmake -P):
#   cmake -DDIST=<dist folder> -DSTAGE=<stage folder> -P KorvaStage.cmake
#
# The programs and libraries are built into the stage directly; this copies
# the shipped default configuration (policy.json, products/) beside them and
# takes the write bits of group and others off the whole tree, whatever the
# umask: the signature check refuses a file or folder that others may
# change.
file(COPY ${DIST}/ DESTINATION ${STAGE}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND chmod -R go-w ${STAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot take the write bits of group and others off ${STAGE}")
endif()
