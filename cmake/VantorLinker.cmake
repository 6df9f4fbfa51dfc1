# Links with lld where it is installed (Debian's lld package): it links the many test
# programs in a fraction of the time and memory of the default linker. VANTOR_LINKER=default
# keeps the compiler's own choice.
set(VANTOR_LINKER "auto" CACHE STRING "Linker: auto (lld when present), lld, or default")
set_property(CACHE VANTOR_LINKER PROPERTY STRINGS auto lld default)

if(NOT VANTOR_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VANTOR_HAVE_LLD)
  if(VANTOR_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  elseif(VANTOR_LINKER STREQUAL "lld")
    message(FATAL_ERROR "VANTOR_LINKER=lld but the compiler cannot link with lld")
  endif()
endif()
