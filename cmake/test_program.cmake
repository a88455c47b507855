# A GoogleTest program. Most of its compile time goes to the same heavy
# headers (gtest, gmock, and windows.h on Windows) and to the code gtest's
# macros expand to, again in every file: the headers are compiled once per
# program and the files in batches of eight. Test files therefore keep their
# helpers in their own named or anonymous namespaces under distinct names.
# Two warnings do not apply to such batches: -Wsubobject-linkage is meant for
# headers, and every batched file is included; GCC 12's -Warray-bounds,
# -Wstringop-overflow and -Wstringop-overread see std::string's own copies
# through a precompiled header (false positives, none without it). A test
# program keeps line tables only (-g1): full debug information of its
# expanded macros costs a third of its compile time, and a failure names its
# file and line without it. The code it tests keeps its own.
function(velmo_test_program target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage -Wno-array-bounds -Wno-stringop-overflow
                         -Wno-stringop-overread)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  if(WIN32)
    target_precompile_headers(${target} PRIVATE <windows.h>)
  endif()
endfunction()
