# The subsystems. Each has src/<name>/ built into the static library
# tb_<name> from every .cpp/.c file below it; what each links is listed in
# the top CMakeLists.txt.
set(TB_SUBSYSTEMS vm kernel gfx platform text scene events stdlib
  draw drawn fx sound anim net plugin services libs player)

function(tb_add_subsystem name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT _srcs)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/tb_${name}_empty.cpp)
    file(WRITE ${_stub} "// no sources yet\n")
    set(_srcs ${_stub})
  endif()
  add_library(tb_${name} STATIC ${_srcs})
  target_link_libraries(tb_${name} PUBLIC tb_common)
  target_include_directories(tb_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
  foreach(dep IN LISTS ARGN)
    target_link_libraries(tb_${name} PUBLIC ${dep})
  endforeach()
endfunction()

# One GoogleTest executable per test folder: tests/<name>/*.cpp -> test_<name>,
# linked with the subsystem it tests (tb_<name>) or with what TB_TEST_LINK_<name>
# names. The files TB_BINDING_TESTS_<name> lists (relative to the folder) go
# through the script libraries and are built into test_libs instead.
function(tb_add_test_dir name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  foreach(f IN LISTS TB_BINDING_TESTS_${name})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name}/${f})
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${name} ${_srcs})
  if(DEFINED TB_TEST_LINK_${name})
    set(_under_test ${TB_TEST_LINK_${name}})
  else()
    set(_under_test tb_${name})
  endif()
  target_link_libraries(test_${name} PRIVATE ${_under_test} tb_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(test_${name} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(test_${name} PRIVATE
    TB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  tb_discover_tests(test_${name} X11 "${TB_X11_TESTS_${name}}" LONG "${TB_LONG_TESTS_${name}}")
endfunction()

# Registers a test executable's GoogleTest cases with CTest, in the
# environment TB_TEST_ENVIRONMENT (the headless window back-end). The cases
# the gtest filter X11 matches need a real X server: they run in
# TB_X11_TEST_ENVIRONMENT (the X11 back-end) with the label "x11", start
# Xvfb themselves and skip when there is none. A parallel run without the
# timings of an earlier run (a clean build) starts the cases of the highest
# CTest cost first, so that no long case starts last: COST (optional) is the
# cost of every case of the executable; the X11 cases (each starts its own
# Xvfb) cost at least 5; the cases the gtest filter LONG matches (long ones
# of an executable of short ones; no X11 case among them) cost 20.
function(tb_discover_tests target)
  cmake_parse_arguments(ARG "" "X11;LONG;COST" "" ${ARGN})
  set(_cost)
  set(_x11_cost 5)
  if(ARG_COST)
    set(_cost COST ${ARG_COST})
    if(ARG_COST GREATER _x11_cost)
      set(_x11_cost ${ARG_COST})
    endif()
  endif()
  set(_apart)
  foreach(filter IN ITEMS "${ARG_X11}" "${ARG_LONG}")
    if(filter)
      list(APPEND _apart "${filter}")
    endif()
  endforeach()
  list(JOIN _apart ":" _apart)
  if(_apart)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${_apart}"
      PROPERTIES ENVIRONMENT "${TB_TEST_ENVIRONMENT}" ${_cost})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${TB_TEST_ENVIRONMENT}" ${_cost})
  endif()
  if(ARG_X11)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_X11}"
      PROPERTIES ENVIRONMENT "${TB_X11_TEST_ENVIRONMENT}" LABELS x11 COST ${_x11_cost})
  endif()
  if(ARG_LONG)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_LONG}"
      PROPERTIES ENVIRONMENT "${TB_TEST_ENVIRONMENT}" COST 20)
  endif()
endfunction()
