# tests of the extract area: the extraction run, the entry writer, traditional decryption,
# and (natively) the quillbox test and extract commands run as programs.
qb_test(extract_run_test extract/run_test.cpp)
qb_test(extract_writer_test extract/writer_test.cpp)
qb_test(extract_decrypt_test extract/decrypt_test.cpp)
qb_test(extract_descriptor_test extract/descriptor_test.cpp)

# The same last-write-time check with the process in another zone (no daylight saving, so
# the answer does not depend on the day the test runs). Under wine the zone comes from TZ.
add_test(NAME extract_writer_time_tokyo
         COMMAND extract_writer_test --gtest_filter=*LastWriteTimeIsTheEntryTimeInLocalTime*)
set_tests_properties(extract_writer_time_tokyo PROPERTIES
                     ENVIRONMENT "TZ=Asia/Tokyo;QB_EXPECT_UTC_OFFSET_HOURS=9" TIMEOUT 600)

if(NOT WIN32)
  qb_test(extract_tool_test extract/tool_test.cpp)
  target_compile_definitions(extract_tool_test PRIVATE QB_QUILLBOX="$<TARGET_FILE:quillbox>")
  target_link_libraries(extract_tool_test PRIVATE util)  # forkpty, for the progress line
  add_dependencies(extract_tool_test quillbox)
  # Passwords: pack --encrypt against unzip and 7-Zip, zip -P archives, the terminal question
  # through a pseudo-terminal (forkpty). Work files in /dev/shm.
  qb_test(extract_password_tool_test extract/password_tool_test.cpp)
  target_compile_definitions(extract_password_tool_test PRIVATE QB_QUILLBOX="$<TARGET_FILE:quillbox>")
  target_link_libraries(extract_password_tool_test PRIVATE util)
  add_dependencies(extract_password_tool_test quillbox)
  set_tests_properties(extract_password_tool_test PROPERTIES ENVIRONMENT "TMPDIR=/dev/shm")
endif()
