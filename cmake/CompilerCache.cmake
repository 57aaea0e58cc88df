# A compiler cache that outlives the build tree: a second build of the same sources (CI run again on
# the same machine, another checkout, another preset of an unchanged file) reuses the objects.
# The cache lives in ccache's own per-user folder (or CCACHE_DIR), never inside the checkout; three
# trees (default, asan, fuzz) take a few hundred MB of it, well inside ccache's default limit.
# Paths are made relative to the checkout so that two clones share entries; a freshly cloned header
# is as good as an old one (its contents are hashed, not its time stamps). VINTREL_CCACHE=OFF turns
# it off.
option(VINTREL_CCACHE "Compile through ccache when it is installed" ON)
if(VINTREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VINTREL_CCACHE_PROGRAM ccache)
  if(VINTREL_CCACHE_PROGRAM)
    set(_vintrel_launcher
        ${CMAKE_COMMAND} -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=true
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${VINTREL_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_vintrel_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_vintrel_launcher})
  else()
    message(STATUS "ccache not found: every build compiles everything (scripts/bootstrap installs ccache)")
  endif()
endif()
