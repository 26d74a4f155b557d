# fmt and spdlog as one static library of this build, so that the installed programs load
# neither: the distributions ship them as shared libraries whose names change from release
# to release (Debian 12's libspdlog1.10 and libfmt9 are on no Ubuntu). Their implementation
# is compiled once, in logging_libraries.cpp; every other source sees declarations only,
# which keeps the build as fast as with the shared libraries (the header-only forms would
# compile the implementation into each of several hundred sources).
add_library(quarn_logging_libraries STATIC ${CMAKE_CURRENT_LIST_DIR}/logging_libraries.cpp)
target_compile_definitions(quarn_logging_libraries PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_include_directories(quarn_logging_libraries SYSTEM PUBLIC
  $<TARGET_PROPERTY:spdlog::spdlog_header_only,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:fmt::fmt-header-only,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(quarn_logging_libraries PUBLIC Threads::Threads)
# Sanitizer and fuzzer builds instrument it like the rest.
target_link_libraries(quarn_logging_libraries PRIVATE quarn_options)
set_target_properties(quarn_logging_libraries PROPERTIES UNITY_BUILD OFF)
