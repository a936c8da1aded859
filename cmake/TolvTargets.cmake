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
  set_property(GLOBAL APPEND PROPERTY TOLV_LIBRARIES ${name})
endfunction()

# tolv_add_test_suite(<name> DEPENDS <targets>...)
# One test executable per folder of tests/, from every *_test.cpp in it.
function(tolv_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TOLV_SHARED_DATA_DIR="${TOLV_SHARED_DATA_DIR}"
    TOLV_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  tolv_set_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# tolv_add_benchmark(<name> DEPENDS <targets>...) from bench/<name>.cpp
function(tolv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE TOLV_SHARED_DATA_DIR="${TOLV_SHARED_DATA_DIR}")
  tolv_set_warnings(${name})
endfunction()
