# A cross build's check of its emulator (CMAKE_CROSSCOMPILING_EMULATOR, from the toolchain
# file): the test `emulator_probe`, labelled `emulator`, runs a program that starts a thread
# and forks. scripts/package runs it before the unit tests; a native build has no such test.
if(CMAKE_CROSSCOMPILING)
  add_executable(emulator_probe ${CMAKE_CURRENT_LIST_DIR}/emulator_probe.cpp)
  target_link_libraries(emulator_probe PRIVATE quarn_options Threads::Threads)
  set_target_properties(emulator_probe PROPERTIES UNITY_BUILD OFF)
  add_test(NAME emulator_probe COMMAND emulator_probe)
  set_tests_properties(emulator_probe PROPERTIES LABELS emulator TIMEOUT 30)
endif()
