# Every system library the build uses, found once here. Packages come from
# scripts/install-deps.sh.

find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(nanoflann REQUIRED)
find_package(Qhull REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(zstd REQUIRED)
find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Network Test DBus)
find_package(OpenMesh QUIET)
find_package(OGRE QUIET)
find_package(OpenGL QUIET)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)

# Libraries without a usable CMake config.
pkg_check_modules(QWT IMPORTED_TARGET Qt5Qwt6)
pkg_check_modules(LEMON IMPORTED_TARGET lemon)
pkg_check_modules(EXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++)
pkg_check_modules(SPNAV IMPORTED_TARGET spnav)

# Keep third-party headers out of our warnings.
foreach(tgt Eigen3::Eigen nanoflann::nanoflann)
  get_target_property(_inc ${tgt} INTERFACE_INCLUDE_DIRECTORIES)
  if(_inc)
    set_target_properties(${tgt} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_inc}")
  endif()
endforeach()

if(TOLV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The undefined-behaviour checks on every pointer use (null, alignment, vptr, pointer
  # overflow, object size) nearly double the compile time of Eigen-heavy code; AddressSanitizer
  # already reports bad pointers. The arithmetic and value checks (overflow, shifts, division
  # by zero, float casts, bool/enum loads, bounds, missing returns) stay.
  # -DTOLV_SANITIZE_ALL_UNDEFINED=ON turns every check on.
  option(TOLV_SANITIZE_ALL_UNDEFINED "Every undefined-behaviour check in the sanitized build" OFF)
  if(NOT TOLV_SANITIZE_ALL_UNDEFINED)
    add_compile_options(-fno-sanitize=null,alignment,vptr,pointer-overflow,object-size)
  endif()
  # Line tables are all that sanitizer reports need, and they compile and link much faster
  # than full debug info. -DTOLV_SANITIZE_DEBUG_INFO=-g for a debugger session.
  set(TOLV_SANITIZE_DEBUG_INFO "-g1" CACHE STRING "Debug information of the sanitized build")
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:${TOLV_SANITIZE_DEBUG_INFO}>)
  add_link_options(-fsanitize=address,undefined)
endif()
