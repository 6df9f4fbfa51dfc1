# Warnings and sanitizers for every target of the tree.

add_library(vantor_warnings INTERFACE)
target_compile_options(vantor_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  # gcc 12 reports std::vector::insert at -O3 as an overflow it is not (a known false
  # positive); the sanitizer builds catch real ones.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>
  $<$<BOOL:${VANTOR_WERROR}>:-Werror>)

if(VANTOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTOR_SANITIZE STREQUAL "thread")
  # gcc warns that TSan does not model the standalone fences asio uses; it still checks
  # every access, so the note is not an error.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  # protobuf's map_field.h gives MapFieldBase two extra counters when __SANITIZE_THREAD__
  # is defined, but the system libprotobuf is built without it: our code and the library
  # would disagree on where every later member sits, and map fields reached through
  # reflection crash. Every file is still instrumented; only the macro goes, and the C++
  # library keeps its race-detector mode through _GLIBCXX_TSAN, the one other use of it.
  add_compile_options(-U__SANITIZE_THREAD__ -D_GLIBCXX_TSAN=1)
  add_link_options(-fsanitize=thread)
elseif(NOT VANTOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTOR_SANITIZE must be address, thread or empty")
endif()

if(VANTOR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "the fuzz targets need clang (use the fuzz preset)")
  endif()
  # Everything is instrumented for coverage; only the fuzz executables link the driver.
  # clang 14 cannot emit the function-type check of coroutine frames ("Cannot represent a
  # difference across sections"); that one check is left out.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vantor_fuzz_uninstrumented(<target>...): in the fuzz build, compiles the targets without
# coverage and sanitizer instrumentation. For generated code we do not own (protoc's
# output): it guides no fuzzer, and instrumented it takes several times longer to build.
function(vantor_fuzz_uninstrumented)
  if(NOT VANTOR_BUILD_FUZZ)
    return()
  endif()
  foreach(target ${ARGN})
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=fuzzer-no-link,address,undefined)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
  endforeach()
endfunction()

set(VANTOR_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH VANTOR_SOURCE_ROOT)
