# The fuzz targets' saved inputs, replayed on every test run: each target's checks built with
# the suite's own compiler and flags (the sanitizers in native-asan) around the plain replay
# main, over its seeds and its regressions. A broken invariant aborts the replay and fails it.
# The targets work in a POSIX sandbox, so these run natively only.
if(NOT WIN32)
  find_package(Threads REQUIRED)
  set(QB_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
  foreach(spec "inflate:corpus" "package:package_corpus" "keep:keep_corpus")
    string(REPLACE ":" ";" parts ${spec})
    list(GET parts 0 name)
    list(GET parts 1 seeds)
    add_executable(fuzz_replay_${name} ${QB_FUZZ_DIR}/${name}_fuzz.cpp ${QB_FUZZ_DIR}/replay_main.cpp
                   ${QB_FUZZ_DIR}/sandbox.cpp ${CMAKE_SOURCE_DIR}/tests/support/package_builder.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE qb_sfxeng ZLIB::ZLIB)
    add_test(NAME fuzz_regressions_${name} COMMAND fuzz_replay_${name} ${QB_FUZZ_DIR}/${seeds}
             ${QB_FUZZ_DIR}/regressions/${name}_fuzz)
    set_tests_properties(fuzz_regressions_${name} PROPERTIES TIMEOUT 600)
  endforeach()
  # pack --from in its process: the tool's commands, its program-image library, the stub.
  add_executable(fuzz_replay_packfrom ${QB_FUZZ_DIR}/pack_from_fuzz.cpp ${QB_FUZZ_DIR}/replay_main.cpp
                 ${QB_FUZZ_DIR}/sandbox.cpp ${QB_TOOL_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_stub.cpp)
  target_link_libraries(fuzz_replay_packfrom PRIVATE qb_pe qb_sfxeng ZLIB::ZLIB Threads::Threads)
  target_include_directories(fuzz_replay_packfrom PRIVATE ${QB_GENERATED_DIR})
  target_compile_definitions(fuzz_replay_packfrom PRIVATE QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(inputs ${QB_FUZZ_DIR}/packfrom_corpus)
  if(EXISTS ${QB_FUZZ_DIR}/regressions/packfrom_fuzz)  # none saved yet
    list(APPEND inputs ${QB_FUZZ_DIR}/regressions/packfrom_fuzz)
  endif()
  add_test(NAME fuzz_regressions_packfrom COMMAND fuzz_replay_packfrom ${inputs})
  set_tests_properties(fuzz_regressions_packfrom PROPERTIES TIMEOUT 600)
endif()
