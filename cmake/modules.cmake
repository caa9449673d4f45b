# One library per layer. Sources are found by glob so that adding a file never needs an
# edit here: every *.cc under the folder is part of the library, every *_test.cc goes into
# the layer's one test binary, and *_bench.cc files belong to bench/. Shared test helpers
# (test_*.cc: fixtures, stub servers, peers) are compiled once into the layer's test-support
# library NAME_testing rather than inline in every test file that uses them.
# Sub-folders named after EXCLUDE belong to other targets; so do files named after it (NAME.cc
# and its NAME_test.cc).
function(quorvane_layer name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cc)
  set(lib_sources "")
  set(test_sources "")
  set(testing_sources "")
  foreach(src IN LISTS all_sources)
    set(skip FALSE)
    foreach(ex IN LISTS arg_EXCLUDE)
      if(src MATCHES "^${dir}/${ex}(/|(_test)?\\.cc$)")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      # built by its own target
    elseif(src MATCHES "_test\\.cc$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "/test_[^/]*\\.cc$")
      list(APPEND testing_sources ${src})
    elseif(src MATCHES "_bench\\.cc$" OR src MATCHES "/testdata/" OR src MATCHES "_main\\.cc$")
      # not part of the library
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(NOT lib_sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cc)
    file(WRITE ${stub} "")
    set(lib_sources ${stub})
  endif()
  add_library(${name} STATIC ${lib_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(testing_sources)
    add_library(${name}_testing STATIC ${testing_sources})
    target_link_libraries(${name}_testing PUBLIC ${name} GTest::gtest GTest::gmock)
    quorvane_test_code(${name}_testing)
  endif()
  set(${name}_TEST_SOURCES ${test_sources} PARENT_SCOPE)
endfunction()

# Test code is compiled without optimisation: its gtest assertions and JSON literals expand
# into large inline templates that the optimiser spends most of a test unit's time on, for
# no gain in a test, whose work is done by the libraries under test (they keep the build
# type's flags; benchmarks are not test code). Its debug information is the build's.
function(quorvane_test_code target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo>:-O0>")
endfunction()

# The layer's gtest binary, registered with CTest test by test.
function(quorvane_layer_tests name lib)
  set(sources ${ARGN})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
  quorvane_test_code(${name})
  if(TARGET ${lib}_testing)
    target_link_libraries(${name} PRIVATE ${lib}_testing)
  endif()
  # The source folder reaches tests through the environment, not a definition, so that
  # checkouts in other folders share their compiled test objects through ccache.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
