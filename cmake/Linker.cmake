# Links with LLVM's lld when it is there: the default GNU linker spends most of a cached rebuild
# linking the test and fixture programs, which the compiler cache cannot spare. VINTREL_LLD=OFF keeps
# the compiler's default linker.
option(VINTREL_LLD "Link with lld when it is installed" ON)
if(VINTREL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" VINTREL_HAVE_LLD)
  if(VINTREL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "lld not usable: linking with the compiler's default linker (scripts/bootstrap installs lld)")
  endif()
endif()

# Programs record only the libraries they use, as Debian's GCC does by default and clang does not:
# the sanitizer tree's tests start vintrel-codesign hundreds of times each, and loading the 50
# libraries it never calls took a sixth of their time.
add_link_options(LINKER:--as-needed)
