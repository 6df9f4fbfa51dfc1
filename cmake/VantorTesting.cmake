# vantor_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                 [PROCESSORS <n>] [RESOURCE_LOCK <names...>] [SERIAL])
# One GoogleTest executable; each test case becomes its own ctest entry so that cases
# run in parallel and report one by one. SERIAL: its cases run alone (tests that time what
# reaches a vehicle against the station's own deadlines).
find_package(GTest REQUIRED)
include(GoogleTest)

# A test executable's files are compiled a batch at a time as one translation unit: most of
# a test file's compile time goes into parsing GoogleTest, Asio, json and the program's
# headers and into instantiating and optimising the templates every test file uses, and a
# batch pays for those once. So names local to one test file must not repeat within its
# executable; a helper two test files need lives once in testsupport/ (or beside the code
# it serves, under testing/).
option(VANTOR_TEST_UNITY "Compile each test executable's files in batches (unity build)" ON)
set(VANTOR_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled together in one translation unit")
# The test code itself needs no -O2: at -Og it compiles a fifth to a third faster (and -Og
# another tenth faster than -O1). What the tests link (the library and the program) keeps
# the tree's flags, and so do the sanitizer builds. Below -O2 gcc 12 takes a coroutine
# frame's sized delete for a mismatch with its new in many more test files (the false
# positive the program's coroutine code already turns off).
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND VANTOR_SANITIZE STREQUAL "" AND NOT VANTOR_BUILD_FUZZ)
  set(vantor_test_optimize -Og $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
else()
  set(vantor_test_optimize "")
endif()

# The tests that run an X server, a web engine and the program (label xvfb) take a desktop
# slot each, and a machine has half as many slots as processors, at least two. Each such
# test keeps under a core busy when it runs beside one other, but the engines size their
# thread pools by the processors: eight of them at once on eight processors kept the kernel
# busy four tenths of the time and their page loads past 30 s. The test presets read the
# slots from this file; a plain ctest without it runs them unlimited. nproc counts the
# processors the run may use (taskset), where CMake's own count is the machine's.
execute_process(COMMAND nproc OUTPUT_VARIABLE vantor_processors OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE vantor_nproc_failed)
if(vantor_nproc_failed OR NOT vantor_processors MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT vantor_processors QUERY NUMBER_OF_LOGICAL_CORES)
endif()
math(EXPR vantor_desktop_slots "${vantor_processors} / 2")
if(vantor_desktop_slots LESS 2)
  set(vantor_desktop_slots 2)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/test-resources.json
  "{\"version\": {\"major\": 1, \"minor\": 0},\n \"local\": [{\"desktop\": [{\"id\": \"0\", \"slots\": ${vantor_desktop_slots}}]}]}\n")

# vantor_test_unity_lambdas(<target>...): for a test executable whose files hand their own
# lambdas to the program's coroutine templates. Compiled in a batch, a test file counts for
# gcc as a header, and a coroutine frame that keeps such a lambda is reported as a type two
# files could define differently, which a file-local lambda cannot be.
function(vantor_test_unity_lambdas)
  if(VANTOR_TEST_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endforeach()
  endif()
endfunction()

function(vantor_add_test name)
  cmake_parse_arguments(ARG "NETNS;SERIAL" "TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantor_testsupport GTest::gtest GTest::gmock
                        GTest::gtest_main vantor_warnings)
  target_compile_options(${name} PRIVATE ${vantor_test_optimize})
  if(VANTOR_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTOR_TEST_UNITY_BATCH})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

  if("xvfb" IN_LIST ARG_LABELS)
    list(APPEND properties RESOURCE_GROUPS "desktop:1")
  endif()
  # A window test runs an X server and a web engine, but they mostly wait on each other and
  # on the program: the window tests one after another keep 0.8 of a core busy on average,
  # so each counts as one job. Those that decode video say how many they need.
  if(ARG_PROCESSORS)
    list(APPEND properties PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(LENGTH ARG_RESOURCE_LOCK lock_count)
    if(lock_count GREATER 1)
      message(FATAL_ERROR "vantor_add_test(${name}): one RESOURCE_LOCK at most")
    endif()
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
  # The labels are set after discovery, from the list of the cases it found: passed through the
  # discovery's properties, a list of labels ("xvfb;console") came apart, "console" was read
  # as a property's name, and every property after it (the desktop slot, processors, the
  # lock, running alone) was lost.
  if(ARG_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
  # NETNS: a program that re-executes itself in a private network namespace
  # (private_netns_main.cpp). Where none can be made its tests skip, and end there.
  if(ARG_NETNS)
    add_test(NAME ${name}.without_namespaces
             COMMAND sh ${PROJECT_SOURCE_DIR}/testsupport/without-namespaces.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name}.without_namespaces PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# vantor_test_build_path(<target> <function> <path>): the test calls `const char* <function>()`
# (declared in its own file) for a path of this checkout or build tree. The path is compiled
# into one small generated file: in a flag of the test's own files it would make each clone
# of the tree (a CI checkout, a worktree) miss the compiler cache for all of them.
function(vantor_test_build_path target function path)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${function}.cpp)
  file(GENERATE OUTPUT ${file} CONTENT "const char* ${function}();\nconst char* ${function}() { return \"${path}\"; }\n")
  target_sources(${target} PRIVATE ${file})
  set_source_files_properties(${file} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
