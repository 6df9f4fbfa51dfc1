# Unity builds for the program's and the library's own libraries, set up once every target
# is known.
#
# As with the test executables, most of a library file's compile time goes into parsing
# the same heavy headers (Boost.Asio's coroutines, Beast, nlohmann json, protobuf, spdlog)
# and instantiating the same templates; a batch of one target's files compiled as one
# translation unit pays for that once. A batch only joins files of one target, so the
# heavy headers reach no file of another target. Names local to one file therefore must
# not repeat within its target: a helper two files share lives once, in a header or a file
# of its own.
#
# A target opts out with the target property VANTOR_NO_UNITY (with a comment saying why);
# a single file with SKIP_UNITY_BUILD_INCLUSION. VANTOR_UNITY=OFF compiles every file on
# its own, for instance to check that each includes what it uses.
option(VANTOR_UNITY "Compile the program's and the library's own libraries in batches (unity build)" ON)
set(VANTOR_UNITY_BATCH 8 CACHE STRING "Library files compiled together in one translation unit")

# The folders whose libraries are batched: everything else (generated code, third-party
# code, the test executables, which have their own setting) keeps its own rules.
set(VANTOR_UNITY_ROOTS src libtessnet_ffi tessnet tessnet-profiles ble text testsupport)

function(vantor_unity_tree)
  if(NOT VANTOR_UNITY)
    return()
  endif()
  # The same walk over the tree as the precompiled headers use.
  _vantor_pch_collect(${CMAKE_SOURCE_DIR} targets)
  set(count 0)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(opt_out ${target} VANTOR_NO_UNITY)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(already ${target} UNITY_BUILD)
    if(opt_out OR imported OR already)
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" root "${dir}")
    if(NOT root IN_LIST VANTOR_UNITY_ROOTS)
      continue()
    endif()
    # A single file gains nothing from a batch.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources files)
    if(files LESS 2)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTOR_UNITY_BATCH})
    # In a batch gcc takes every file but the first for a header, and reports a coroutine
    # frame that keeps a file-local type as one two files could define differently.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  message(STATUS "Unity builds: ${count} libraries in batches of ${VANTOR_UNITY_BATCH}")
endfunction()
