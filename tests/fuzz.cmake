# The fuzz targets' saved inputs, replayed on every test run: each target's checks built with
# the suite's own compiler and flags (the sanitizers in native-asan) around the plain replay
# main, over its seeds and its regressions. A broken invariant aborts the replay and fails it.
# The targets work in a POSIX sandbox, so these run natively only.
if(NOT WIN32)
  set(QB_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
  foreach(spec "inflate:corpus" "package:package_corpus" "keep:keep_corpus")
    string(REPLACE ":" ";" parts ${spec})
    list(GET parts 0 name)
    list(GET parts 1 seeds)
    add_executable(fuzz_replay_${name} ${QB_FUZZ_DIR}/${name}_fuzz.cpp ${QB_FUZZ_DIR}/replay_main.cpp
                   ${QB_FUZZ_DIR}/sandbox.cpp ${CMAKE_SOURCE_DIR}/tests/support/package_builder.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE qb_sfxeng ZLIB::ZLIB)
    add_test(NAME fuzz_regressions_${name}
             COMMAND fuzz_replay_${name} ${QB_FUZZ_DIR}/${seeds} ${QB_FUZZ_DIR}/regressions/${name}_fuzz)
    set_tests_properties(fuzz_regressions_${name} PROPERTIES TIMEOUT 600)
  endforeach()
endif()
