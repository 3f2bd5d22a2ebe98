# Static linking for releases: one file that runs on any Linux. Every library comes from Debian's .a files, except
# what Debian cannot install here: scripts/static-deps prints a folder (VORN_STATIC_DEPS) with a libcurl built from
# Debian's curl source for HTTP(S) only with OpenSSL, zlib and c-ares, and for a cross build yaml-cpp's .a.
# The same libraries serve the tests and the local service, which stay ordinary (dynamic) executables.
set(VORN_STATIC_DEPS "" CACHE PATH "folder of static libraries made by scripts/static-deps")
if(NOT EXISTS "${VORN_STATIC_DEPS}/lib/libcurl.a" OR NOT EXISTS "${VORN_STATIC_DEPS}/include/curl/curl.h")
  message(FATAL_ERROR "VORN_STATIC needs VORN_STATIC_DEPS naming a folder with lib/libcurl.a and "
                      "include/curl/curl.h (scripts/static-deps prints one)")
endif()

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_library(VORN_CARES_LIBRARY NAMES libcares.a REQUIRED)
find_library(VORN_YAML_CPP_LIBRARY NAMES libyaml-cpp.a HINTS "${VORN_STATIC_DEPS}/lib" NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VORN_YAML_CPP_INCLUDE_DIR yaml-cpp/yaml.h REQUIRED)

# The targets the components link, under the names the dynamic build gets from pkg-config and yaml-cpp's package.
add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_include_directories(PkgConfig::CURL SYSTEM INTERFACE "${VORN_STATIC_DEPS}/include")
target_link_libraries(PkgConfig::CURL INTERFACE
  "${VORN_STATIC_DEPS}/lib/libcurl.a" "${VORN_CARES_LIBRARY}" OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)

add_library(yaml-cpp STATIC IMPORTED)
set_target_properties(yaml-cpp PROPERTIES
  IMPORTED_LOCATION "${VORN_YAML_CPP_LIBRARY}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VORN_YAML_CPP_INCLUDE_DIR}")

# Links `target` with no shared library at all. Every linker warning fails the link: it is how glibc marks the
# functions that load NSS modules (getaddrinfo, getpwuid, ...) or shared libraries at run time, which a static
# executable must never reach. The few that the libraries reference off vorn's paths are replaced by failing
# stand-ins (static_link_guards.cpp says where each comes from); any other fails the build.
set(vorn_guarded_functions getaddrinfo freeaddrinfo getnameinfo gethostbyname getservbyname getservbyport_r dlopen)

# The first exception thrown costs milliseconds in a plain -static link: GCC then starts it with crtbeginT.o, which
# registers the unwind tables with the unwinder as one unsorted list that the first throw sorts (all ~20k entries),
# and leaves out the sorted index (.eh_frame_hdr) that the linker writes otherwise. With that index linked in and
# crtbegin.o, which registers nothing, the unwinder finds the index through dl_iterate_phdr (which static glibc
# serves) and searches it. GCC picks its start files by name from the -B folders first, so crtbegin.o is offered
# there under crtbeginT.o's name.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbegin.o
  OUTPUT_VARIABLE vorn_crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT IS_ABSOLUTE "${vorn_crtbegin}" OR NOT EXISTS "${vorn_crtbegin}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no crtbegin.o")
endif()
set(vorn_static_start_files "${CMAKE_BINARY_DIR}/static-start-files")
configure_file("${vorn_crtbegin}" "${vorn_static_start_files}/crtbeginT.o" COPYONLY)

# Each function and object in a section of its own, so that the link drops what nothing reaches: a smaller file
# whose start-up touches fewer pages.
add_compile_options(-ffunction-sections -fdata-sections)

function(vorn_static_executable target)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cli/cmd/vorn/static_link_guards.cpp")
  target_link_options(${target} PRIVATE -static -Wl,--fatal-warnings -Wl,--gc-sections
    -Wl,--eh-frame-hdr "-B${vorn_static_start_files}")
  foreach(function IN LISTS vorn_guarded_functions)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${function}")
  endforeach()
endfunction()
