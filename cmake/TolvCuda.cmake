# CUDA is optional. With the toolkit (nvcc) the GPU code links the real runtime statically and
# the device code is built for sm_75 and newer; the test build, and any build without the
# toolkit, uses the CPU simulator of platform/cudart instead (CPU only unless a test
# configures simulated devices).
include(CheckLanguage)
check_language(CUDA)
option(TOLV_CUDA_SIMULATOR "Use the simulated CUDA runtime even when the toolkit is found"
  ${TOLV_BUILD_TESTS})

if(CMAKE_CUDA_COMPILER AND NOT TOLV_CUDA_SIMULATOR)
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  set(TOLV_CUDA_BACKEND runtime)
  message(STATUS "CUDA ${CUDAToolkit_VERSION}: GPU code built for sm_75 and newer")
else()
  set(TOLV_CUDA_BACKEND simulator)
  if(CMAKE_CUDA_COMPILER)
    message(STATUS "CUDA found, simulated runtime in use (TOLV_CUDA_SIMULATOR)")
  else()
    message(STATUS "CUDA not found: the program runs on the CPU only")
  endif()
endif()

# nvcc for the compile check of the kernel sources (a test that skips without it).
find_program(TOLV_NVCC nvcc HINTS ${CMAKE_CUDA_COMPILER_TOOLKIT_ROOT}/bin /usr/local/cuda/bin)
