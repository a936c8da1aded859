# Helpers that keep every folder's CMakeLists.txt to a few lines.

# Adds the folders that exist yet; later work fills in the rest of the layout.
function(tolv_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Warnings for our own code only; third-party headers come in as SYSTEM includes.
function(tolv_set_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unknown-pragmas>)
endfunction()

# True when <target> reaches <wanted> through its link dependencies.
function(_tolv_links_to out target wanted)
  set(${out} FALSE PARENT_SCOPE)
  set(todo ${target})
  set(seen "")
  while(todo)
    list(POP_FRONT todo item)
    if(item STREQUAL wanted)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
    get_target_property(deps ${item} LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
endfunction()

# Precompiled headers: the standard library, and Eigen and Qt where the target uses them,
# parsed once per target instead of once per source. Build with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to check that every file includes what it uses.
function(tolv_precompile_headers target)
  set(headers <algorithm> <atomic> <cmath> <cstdint> <cstring> <functional> <map> <memory>
    <mutex> <sstream> <stdexcept> <string> <vector> ${ARGN})
  _tolv_links_to(eigen ${target} Eigen3::Eigen)
  if(eigen)
    list(APPEND headers <Eigen/Core> <Eigen/Geometry>)
  endif()
  _tolv_links_to(qt ${target} Qt5::Core)
  if(qt)
    list(APPEND headers <QObject> <QString>)
  endif()
  list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# tolv_add_library(<name> [DEPENDS <targets>...] [PRIVATE_DEPENDS <targets>...])
# Builds every .cpp below the current folder into one library. Headers are
# included as "<folder>/<unit>/<file>.h" from the repository root.
function(tolv_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # A folder's program entry (main.cpp) is linked into its executable, not the library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A folder whose code has not arrived yet still gives its dependents a target.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  tolv_set_warnings(${name})
  tolv_precompile_headers(${name})
  set_property(GLOBAL APPEND PROPERTY TOLV_LIBRARIES ${name})
endfunction()

# tolv_sim_kernel_sources(<sources>...)
# Kernel sources compiled against the CUDA simulator call it before every load and store, where
# the threads of a block may change hands: ThreadSanitizer's instrumentation, answered by the
# simulator instead of the sanitizer's runtime. AddressSanitizer cannot be combined with it and
# is left out of these sources; a precompiled header built with other sanitizers would not load.
function(tolv_sim_kernel_sources)
  if(NOT TOLV_CUDA_BACKEND STREQUAL "simulator")
    return()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_OPTIONS "-fno-sanitize=address;-fsanitize=thread"
    SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# tolv_add_test_suite(<name> DEPENDS <targets>...)
# One test executable per folder of tests/, from every *.cpp in it and below (except ogre/).
function(tolv_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Tests under an ogre/ folder open X windows and are built by their own executable.
  list(FILTER sources EXCLUDE REGEX "/ogre/")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TOLV_SHARED_DATA_DIR="${TOLV_SHARED_DATA_DIR}"
    TOLV_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  tolv_set_warnings(${name})
  tolv_precompile_headers(${name} <gtest/gtest.h>)
  # Sanitizers need -O1 at least; the test programs' own code gains little from -O2 and
  # compiles in half the time. The libraries under test keep the build type's level.
  if(TOLV_SANITIZE)
    target_compile_options(${name} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release,RelWithDebInfo>>:-O1>)
  endif()
  # Idle OpenMP threads sleep instead of spinning: spinning starves the simulated GPU, whose
  # kernels run on the test's own thread between parallel regions.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OMP_WAIT_POLICY=PASSIVE")
endfunction()

# tolv_add_benchmark(<name> DEPENDS <targets>...) from bench/<name>.cpp
function(tolv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  # Every benchmark says in its context how its OpenMP teams wait for work (startup.cpp).
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${PROJECT_SOURCE_DIR}/bench/startup.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE TOLV_SHARED_DATA_DIR="${TOLV_SHARED_DATA_DIR}")
  tolv_set_warnings(${name})
  tolv_precompile_headers(${name} <benchmark/benchmark.h>)
  # Timings come from the Release build (scripts/bench.sh); a sanitized build only checks that
  # the programs compile and link, so it builds them unoptimised.
  if(TOLV_SANITIZE)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
  endif()
endfunction()

# tolv_run_early(<suite> <test name>...)
# Long tests of a suite start first in a parallel ctest run, so that the run does not end
# waiting on one of them. Names that no longer exist are ignored.
function(tolv_run_early suite)
  if(NOT TARGET ${suite})
    return()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${suite}_run_early.cmake)
  file(WRITE ${script} "foreach(_t IN ITEMS ${ARGN})\n"
    "  list(FIND ${suite}_TESTS \"\${_t}\" _at)\n"
    "  if(NOT _at EQUAL -1)\n"
    "    set_tests_properties(\"\${_t}\" PROPERTIES COST 10000)\n"
    "  endif()\n"
    "endforeach()\n")
  # Runs after the suite's discovered tests have been added.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
