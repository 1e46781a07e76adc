# mozjpeg, built as a static library (and its own cjpeg, for the benchmarks) from the
# source tarball inside the npm package `mozjpeg` that scripts/setup installs into
# third_party/mozjpeg. Its configure script only works when the extracted files keep
# the tarball's timestamps (otherwise make wants to rerun autotools).
#
# Defines:
#   mozjpeg_build             the external build
#   MOZJPEG_INCLUDE_DIR       jpeglib.h / jconfig.h of this build (never the system ones)
#   MOZJPEG_STATIC_LIBRARY    libjpeg.a
#   MOZJPEG_CJPEG             the cjpeg program built from the same source
include_guard(GLOBAL)
include(ExternalProject)

set(MOZJPEG_TARBALL "${PROJECT_SOURCE_DIR}/third_party/mozjpeg/node_modules/mozjpeg/vendor/source/mozjpeg.tar.gz")
set(MOZJPEG_TARBALL_SHA256 8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73)
if(NOT EXISTS "${MOZJPEG_TARBALL}")
  # scripts/setup installs it; a tree configured before this recipe existed may not have run it.
  find_program(MOZJPEG_NPM npm)
  if(MOZJPEG_NPM)
    message(STATUS "Installing the mozjpeg source package (as scripts/setup does)")
    execute_process(COMMAND ${MOZJPEG_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/third_party/mozjpeg" RESULT_VARIABLE npm_rc)
  endif()
endif()
if(NOT EXISTS "${MOZJPEG_TARBALL}")
  message(FATAL_ERROR "mozjpeg source not found at ${MOZJPEG_TARBALL}: run scripts/setup first")
endif()

find_program(MOZJPEG_NASM nasm REQUIRED)
find_program(MOZJPEG_MAKE make REQUIRED)

set(MOZJPEG_SOURCE_DIR "${CMAKE_BINARY_DIR}/third_party/mozjpeg/source")
set(MOZJPEG_INCLUDE_DIR "${MOZJPEG_SOURCE_DIR}")
set(MOZJPEG_STATIC_LIBRARY "${MOZJPEG_SOURCE_DIR}/.libs/libjpeg.a")
set(MOZJPEG_CJPEG "${MOZJPEG_SOURCE_DIR}/cjpeg" CACHE INTERNAL "cjpeg built from the mozjpeg source")

# Position-independent code: the library ends up inside our (PIE) executables. The SIMD
# objects have to exist before libjpeg.la is linked, so they are built first.
ExternalProject_Add(mozjpeg_build
  URL "${MOZJPEG_TARBALL}"
  URL_HASH SHA256=${MOZJPEG_TARBALL_SHA256}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  PREFIX "${CMAKE_BINARY_DIR}/third_party/mozjpeg"
  SOURCE_DIR "${MOZJPEG_SOURCE_DIR}"
  BUILD_IN_SOURCE TRUE
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --disable-shared --enable-static --with-pic
                    --without-turbojpeg --without-java NASM=${MOZJPEG_NASM} CC=${CMAKE_C_COMPILER}
  BUILD_COMMAND ${MOZJPEG_MAKE} -j2 -C simd
        COMMAND ${MOZJPEG_MAKE} -j2 libjpeg.la cjpeg
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${MOZJPEG_STATIC_LIBRARY}" "${MOZJPEG_CJPEG}"
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_OUTPUT_ON_FAILURE TRUE)
