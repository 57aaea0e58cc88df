# Headers that nearly every file of a target includes, compiled once per target instead of once per
# file. The JSON library, which many of the core's headers expose, is by itself more than half of
# the compile time of a small test file; the test framework and Qt's widget headers come next.
# VINTREL_PRECOMPILED_HEADERS=OFF compiles every file from its own includes.
option(VINTREL_PRECOMPILED_HEADERS "Precompile the headers most files of a target include" ON)

set(VINTREL_COMMON_HEADERS <nlohmann/json.hpp> <filesystem> <functional> <memory> <optional> <string> <vector>)
set(VINTREL_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
set(VINTREL_QT_HEADERS <QWidget> <QLabel> <QPushButton> <QHBoxLayout> <QVBoxLayout> <QString>)

# vintrel_precompile_headers(<target> [SHIPPED] [<header>...]): the common headers and the ones
# named. SHIPPED marks the program's own code, built with the build's full optimisation: there GCC's
# array-bounds check misfires on standard-library code inlined from a precompiled header (a string
# concatenation reported as out of bounds), so those targets precompile with clang alone. The tests'
# sources compile with -Og (tests/CMakeLists.txt), where it does not.
function(vintrel_precompile_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 pch "SHIPPED" "" "")
  if(NOT VINTREL_PRECOMPILED_HEADERS)
    return()
  endif()
  if(pch_SHIPPED AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${VINTREL_COMMON_HEADERS} ${pch_UNPARSED_ARGUMENTS})
endfunction()
