# Our own targets are warning-clean at -Wall -Wextra; third-party code is not ours to fix.
function(velmo_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # Files compiled in batches of eight: a batch parses the system and library
  # headers once, which is most of a file's compile time. Helpers of
  # different files therefore need different names (one anonymous namespace
  # holds a whole batch), and a helper two files need lives in a header.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(WIN32)
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                               _WIN32_WINNT=0x0601 WINVER=0x0601)
  endif()
endfunction()

# A Windows program: static (imports only system DLLs), wide entry point.
function(velmo_windows_program target)
  velmo_target(${target})
  target_link_options(${target} PRIVATE -static -municode)
endfunction()
