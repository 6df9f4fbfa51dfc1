# vantor_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                 [PROCESSORS <n>] [RESOURCE_LOCK <names...>])
# One GoogleTest executable; each test case becomes its own ctest entry so that cases
# run in parallel and report one by one.
find_package(GTest REQUIRED)
include(GoogleTest)

function(vantor_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantor_testsupport GTest::gtest GTest::gmock
                        GTest::gtest_main vantor_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # A window test runs an X server and a web engine: it counts as two jobs, so a loaded
  # run never starves them.
  if(ARG_PROCESSORS)
    list(APPEND properties PROCESSORS ${ARG_PROCESSORS})
  elseif("xvfb" IN_LIST ARG_LABELS)
    list(APPEND properties PROCESSORS 2)
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()
