quor_embed_resource(${target} NAME "TestBlob" TYPE "RT_RCDATA"
  FILE ${CMAKE_CURRENT_SOURCE_DIR}/platform/os/embedded.bin FUNCTION RegisterTestBlob)
