# Compiles each kernel source with nvcc for sm_75 (as the CUDA build does) and fails on the
# first error. Without nvcc it only says so; the test marks itself skipped on that line.
#   cmake -DNVCC=<nvcc> -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -DSOURCES=<a.cu;b.cu> -P TolvNvccCheck.cmake
if(NOT NVCC OR NOT EXISTS "${NVCC}")
  message("nvcc not found: CUDA compile check skipped")
  return()
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(src IN LISTS SOURCES)
  get_filename_component(name "${src}" NAME_WE)
  execute_process(
    COMMAND "${NVCC}" -std=c++17 -arch=sm_75 -I "${SOURCE_DIR}" -I "${SOURCE_DIR}/tests/platform/cudart"
            -c "${SOURCE_DIR}/${src}" -o "${WORK_DIR}/${name}.o"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nvcc failed on ${src}:\n${out}${err}")
  endif()
  message("nvcc: ${src} compiled")
endforeach()
