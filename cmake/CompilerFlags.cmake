# Warnings are errors everywhere; release builds get the usual hardening.
add_compile_options(
  -Wall -Wextra -Wpedantic -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)

set(_vintrel_release "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  set(_vintrel_fortify 3)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16)
  set(_vintrel_fortify 3)
else()
  set(_vintrel_fortify 2)
endif()
add_compile_options(
  "$<${_vintrel_release}:-U_FORTIFY_SOURCE>"
  "$<${_vintrel_release}:-D_FORTIFY_SOURCE=${_vintrel_fortify}>"
  "$<${_vintrel_release}:-fstack-protector-strong>")
add_compile_definitions("$<${_vintrel_release}:_GLIBCXX_ASSERTIONS>")

option(VINTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VINTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

option(VINTREL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VINTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
