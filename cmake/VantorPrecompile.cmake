# Precompiled headers for the whole tree, set up once every target is known.
#
# Most of a translation unit's compile time here goes into parsing the same heavy headers
# (GoogleTest, Asio, nlohmann json, protobuf, the standard library). vantor_precompile_tree()
# sorts the C++ targets into groups whose compiles a precompiled header can serve (same
# code-generation flags, same macros that reach those headers) and gives each group one
# precompiled header, built by a small target of its own and reused by every member. A
# target gets the heavy headers of what it already links: GoogleTest only where
# GoogleTest is linked, Boost.Asio only where Boost is, and so on.
#
# The producer is a separate target so that no member waits for another member's build,
# and a partial build (the fuzz targets, the threaded library tests) compiles no more
# than before. gcc is given -Winvalid-pch, so with -Werror a header that does not fit its
# users fails the build instead of being silently re-parsed.
#
# Off by default. With gcc 12 measured file by file it saved nothing: loading a 100-200 MB
# .gch costs about what parsing the headers did, the time goes into instantiation and code
# generation, and the changed inlining order made gcc report a -Warray-bounds false
# positive in std::string that the plain build does not. With clang (the fuzz tree) a
# clean build of the fuzz targets takes about a tenth longer without it (1,053 against 941
# job-seconds), but a precompiled header carries the path of its build tree
# in its name and content, so no file using it is ever found in the compiler cache from
# another checkout (CI builds in a fresh clone). VANTOR_PCH=ON turns it on; a target opts
# out with the target property VANTOR_NO_PCH.

option(VANTOR_PCH "Precompile the heavy headers shared by many translation units" OFF)

set(VANTOR_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <filesystem> <functional> <future> <limits> <map> <memory>
  <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view>
  <system_error> <thread> <tuple> <unordered_map> <utility> <variant> <vector>)
set(VANTOR_PCH_GTEST <gtest/gtest.h>)
set(VANTOR_PCH_JSON <nlohmann/json.hpp>)
set(VANTOR_PCH_PROTOBUF <google/protobuf/message.h> <google/protobuf/descriptor.h>)
set(VANTOR_PCH_BOOST_ASIO
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/any_io_executor.hpp> <boost/asio/use_future.hpp>)
set(VANTOR_PCH_ASIO <asio/io_context.hpp> <asio/ip/tcp.hpp> <asio/ip/udp.hpp>)

# Every target defined in <dir> and below it.
function(_vantor_pch_collect dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vantor_pch_collect(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets whose usage requirements reach <target>'s compiles: what it links, and what
# those link publicly, transitively. Link-only entries carry nothing to the compile.
function(_vantor_pch_closure target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending "")
  endif()
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    if(item MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    if(NOT TARGET "${item}")
      if(item MATCHES "::")
        list(APPEND seen ${item})
      endif()
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND pending ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Appends to <out> the entries of <list> a precompiled header can depend on: warnings and
# the project's own macros (VANTOR_*, TESSNET_*) are left out, as the heavy headers
# never read them.
function(_vantor_pch_relevant out)
  set(kept ${${out}})
  foreach(entry IN LISTS ARGN)
    if(entry MATCHES "^(-W|-Wno-|\\$<\\$<CXX_COMPILER_ID:GNU>:-W)" OR entry MATCHES "^(VANTOR_|TESSNET_)")
      continue()
    endif()
    list(APPEND kept "${entry}")
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(vantor_precompile_tree)
  if(NOT VANTOR_PCH)
    return()
  endif()
  # The packages of the heavy headers, found again here: their imported targets were
  # found in subfolders and are not visible at the top.
  find_package(Boost 1.81 QUIET)
  find_package(Protobuf 3.21 QUIET)
  _vantor_pch_collect(${CMAKE_SOURCE_DIR} targets)
  set(groups "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(opt_out ${target} VANTOR_NO_PCH)
    get_target_property(imported ${target} IMPORTED)
    if(opt_out OR imported)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(has_cxx FALSE)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|cc|cxx)$")
        set(has_cxx TRUE)
        break()
      endif()
    endforeach()
    if(NOT has_cxx)
      continue()
    endif()

    _vantor_pch_closure(${target} closure)
    # An imported target found only in a subfolder (pkg-config's) cannot be read from
    # here, and its flags (-pthread) change what the headers mean: such targets keep
    # parsing their headers.
    set(unreadable FALSE)
    foreach(dep IN LISTS closure)
      if(dep MATCHES "::" AND NOT TARGET ${dep})
        set(unreadable TRUE)
      endif()
    endforeach()
    if(unreadable)
      continue()
    endif()
    set(carriers "")
    set(headers ${VANTOR_PCH_STD})
    set(flavour "")
    if(TARGET GTest::gtest AND (GTest::gtest IN_LIST closure OR GTest::gtest_main IN_LIST closure))
      list(APPEND headers ${VANTOR_PCH_GTEST})
      list(APPEND carriers GTest::gtest)
      string(APPEND flavour "gtest;")
    endif()
    if(nlohmann_json::nlohmann_json IN_LIST closure)
      list(APPEND headers ${VANTOR_PCH_JSON})
      list(APPEND carriers nlohmann_json::nlohmann_json)
      string(APPEND flavour "json;")
    endif()
    if(protobuf::libprotobuf IN_LIST closure)
      list(APPEND headers ${VANTOR_PCH_PROTOBUF})
      list(APPEND carriers protobuf::libprotobuf)
      string(APPEND flavour "protobuf;")
    endif()
    set(standalone_asio FALSE)
    if(target STREQUAL "tessnet_ffi_core" OR tessnet_ffi_core IN_LIST closure)
      set(standalone_asio TRUE)
    endif()
    set(boost FALSE)
    if(Boost::headers IN_LIST closure OR Boost::boost IN_LIST closure)
      set(boost TRUE)
    endif()
    # The two Asios in one translation unit are left to the files that want them.
    if(standalone_asio AND NOT boost)
      list(APPEND headers ${VANTOR_PCH_ASIO})
      string(APPEND flavour "asio;")
    elseif(boost AND NOT standalone_asio)
      list(APPEND headers ${VANTOR_PCH_BOOST_ASIO})
      list(APPEND carriers Boost::headers)
      string(APPEND flavour "boost;")
    endif()
    if(Threads::Threads IN_LIST closure)
      list(APPEND carriers Threads::Threads)
    endif()

    # What decides whether one compile can use another's precompiled header.
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      set(pic ON)
    endif()
    if(NOT pic)
      set(pic OFF)
    endif()
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(inlines_hidden ${target} VISIBILITY_INLINES_HIDDEN)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    set(flag_options "")
    set(flag_definitions "")
    _vantor_pch_relevant(flag_options ${options})
    _vantor_pch_relevant(flag_definitions ${definitions})
    foreach(dep IN LISTS closure)
      get_target_property(dep_options ${dep} INTERFACE_COMPILE_OPTIONS)
      get_target_property(dep_definitions ${dep} INTERFACE_COMPILE_DEFINITIONS)
      _vantor_pch_relevant(flag_options ${dep_options})
      _vantor_pch_relevant(flag_definitions ${dep_definitions})
    endforeach()
    list(REMOVE_DUPLICATES flag_options)
    list(REMOVE_DUPLICATES flag_definitions)
    list(SORT flag_definitions)
    list(FILTER flag_options EXCLUDE REGEX "-NOTFOUND$")
    list(FILTER flag_definitions EXCLUDE REGEX "-NOTFOUND$")

    set(key "${flavour}|pic=${pic}|vis=${visibility}/${inlines_hidden}|${flag_options}|${flag_definitions}")
    string(MD5 id "${key}")
    string(SUBSTRING ${id} 0 8 id)
    set(producer vantor_pch_${id})
    if(NOT TARGET ${producer})
      set(source ${CMAKE_BINARY_DIR}/pch/${producer}.cpp)
      file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled header of one group of targets.\n")
      add_library(${producer} STATIC EXCLUDE_FROM_ALL ${source})
      set_target_properties(${producer} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
      if(visibility)
        set_target_properties(${producer} PROPERTIES CXX_VISIBILITY_PRESET ${visibility})
      endif()
      if(inlines_hidden)
        set_target_properties(${producer} PROPERTIES VISIBILITY_INLINES_HIDDEN ${inlines_hidden})
      endif()
      # The members' options as they are, the directory-wide ones (sanitizers, coverage)
      # included.
      set_target_properties(${producer} PROPERTIES COMPILE_OPTIONS "${flag_options}"
                            COMPILE_DEFINITIONS "${flag_definitions}")
      target_link_libraries(${producer} PRIVATE ${carriers} vantor_warnings)
      # C++ only; each entry on its own, as a header's ">" ends the condition.
      set(cxx_headers "")
      foreach(header IN LISTS headers)
        list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
      endforeach()
      target_precompile_headers(${producer} PRIVATE ${cxx_headers})
      if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # No timestamps in the header: a cached copy from another checkout stays valid.
        target_compile_options(${producer} PRIVATE
          "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
      endif()
      list(APPEND groups ${producer})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${producer})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Lets ccache hash the precompiled header when it has to preprocess.
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endforeach()
  list(LENGTH groups count)
  message(STATUS "Precompiled headers: ${count} groups")
endfunction()
