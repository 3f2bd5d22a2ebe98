# Defaults of the build-time settings compiled into the binary. They lie under a reserved domain so that a build
# nobody configured can never send a token to a stranger's server; a deployment sets the real values.
# CMakeLists.txt makes them cache variables; `cmake -P cmake/defaults.cmake` prints them as NAME=VALUE lines for
# scripts, so that no script has to parse CMake code.
set(VORN_VERSION_DEFAULT "0.10.0")
set(VORN_DEFAULT_API_URL_DEFAULT "https://api.vorn.example")
set(VORN_RELEASE_BASE_URL_DEFAULT "https://releases.vorn.example/latest")

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(name VORN_VERSION VORN_DEFAULT_API_URL VORN_RELEASE_BASE_URL)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}=${${name}_DEFAULT}")
  endforeach()
endif()
