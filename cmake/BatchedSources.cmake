# The test programs compile their files in batches of eight (CMake's unity build): a batch is one
# compiler run, so the test framework's and the standard library's templates are parsed,
# instantiated and compiled once per batch instead of once per file, which takes the test
# sources' share of a build to about a third. The price: the files of a batch share one anonymous
# namespace, so a test file's own helpers need names of their own, and a helper that several files
# want lives in tests/support. VINTREL_BATCH_TEST_SOURCES=OFF compiles every file alone, which
# rebuilds one edited test file sooner.
option(VINTREL_BATCH_TEST_SOURCES "Compile the test programs' files in batches" ON)

# vintrel_batch_sources(<target>): compiles the target's files in batches when the option is on.
function(vintrel_batch_sources target)
  if(VINTREL_BATCH_TEST_SOURCES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()
