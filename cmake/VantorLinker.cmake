# Links with lld where it is installed: the tree links some three hundred executables, each
# with protobuf, GoogleTest and debug line tables, and lld takes a fraction of GNU ld's time
# for the same output. VANTOR_LLD=OFF links with the compiler's default linker.
include(CheckLinkerFlag)
option(VANTOR_LLD "Link with lld when the compiler can use it" ON)
if(VANTOR_LLD)
  check_linker_flag(CXX -fuse-ld=lld VANTOR_LINKER_LLD)
  if(VANTOR_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
