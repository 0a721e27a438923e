# tests of the launcher area
if(NOT WIN32)
  # The launch sequence and the census against the scripted POSIX stand-ins.
  qb_test(launcher_sequence_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher/sequence_test.cpp)
  target_link_libraries(launcher_sequence_test PRIVATE qb_launcher)
  # The cache and the markers of the private directories, against the same stand-ins.
  qb_test(launcher_cache_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher/cache_test.cpp)
  target_link_libraries(launcher_cache_test PRIVATE qb_launcher)
  # The extraction on several engines, against the same stand-ins.
  qb_test(launcher_extract_team_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher/extract_team_test.cpp)
  target_link_libraries(launcher_extract_team_test PRIVATE qb_launcher)
  qb_test(launcher_census_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher/census_test.cpp)
  target_link_libraries(launcher_census_test PRIVATE qb_launcher)
  qb_test(launcher_progress_window_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher/progress_window_test.cpp)
  target_link_libraries(launcher_progress_window_test PRIVATE qb_launcher)
  # The Windows build's program, read as a file, when that build exists beside this one.
  set(QB_WIN32_STUB "${CMAKE_SOURCE_DIR}/build/win32/launcher/quillbox-stub.exe" CACHE FILEPATH
      "quillbox-stub.exe whose size and imports the native stub test checks")
  qb_test(launcher_stub_image_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher/stub_image_test.cpp)
  target_link_libraries(launcher_stub_image_test PRIVATE qb_pe)
  target_include_directories(launcher_stub_image_test PRIVATE ${QB_GENERATED_DIR})
  target_compile_definitions(launcher_stub_image_test PRIVATE QB_STUB_PATH="${QB_WIN32_STUB}")
else()
  # The program itself, read under wine through its Z: path.
  qb_test(launcher_stub_image_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher/stub_image_test.cpp)
  target_link_libraries(launcher_stub_image_test PRIVATE qb_pe)
  target_include_directories(launcher_stub_image_test PRIVATE ${QB_GENERATED_DIR})
  target_compile_definitions(launcher_stub_image_test PRIVATE QB_STUB_PATH="${CMAKE_BINARY_DIR}/launcher/quillbox-stub.exe" QB_STUB_REQUIRED=1)
  add_dependencies(launcher_stub_image_test quillbox_stub)

  # Programs for the end-to-end runs under wine (tests/e2e/run): the probe that packages
  # launch, the runner that gives the launcher its own temporary folder, and the maker of
  # the test packages (the fixture builder, run under wine too); quillbox.exe packs one, and
  # others from the archives of real ZIP writers with pack --from.
  add_executable(qb_e2e_probe ${CMAKE_CURRENT_SOURCE_DIR}/e2e/probe.cpp)
  target_link_options(qb_e2e_probe PRIVATE -mwindows -s)
  target_link_libraries(qb_e2e_probe PRIVATE shell32)  # CommandLineToArgvW
  add_executable(qb_e2e_runner ${CMAKE_CURRENT_SOURCE_DIR}/e2e/runner.cpp)
  target_link_options(qb_e2e_runner PRIVATE -municode)
  add_executable(qb_e2e_packages ${CMAKE_CURRENT_SOURCE_DIR}/e2e/make_packages.cpp)
  target_link_libraries(qb_e2e_packages PRIVATE qb_test_support)
  # quillbox.exe makes and opens the encrypted package of the runs.
  add_custom_target(qb_e2e DEPENDS quillbox_stub quillbox qb_e2e_probe qb_e2e_runner qb_e2e_packages)
  # The progress window's end-to-end run (tests/e2e/progress): an extraction as the launcher
  # makes it, with the window as its progress procedure.
  add_executable(qb_e2e_progress_run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/progress_run.cpp)
  target_link_libraries(qb_e2e_progress_run PRIVATE qb_launcher)
endif()
