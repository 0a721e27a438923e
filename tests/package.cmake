# tests of the package area: entry names, the package directory and trailer, the tool's
# recoding and checks of names, and the quillbox pack/list commands.
qb_test(package_entry_name_test package/entry_name_test.cpp)
qb_test(package_open_test package/open_package_test.cpp package/name_decoding_test.cpp)
# The pool on which pack compresses its files.
qb_test(package_ordered_work_test package/ordered_work_test.cpp ${CMAKE_SOURCE_DIR}/tools/quillbox/ordered_work.cpp)
find_package(Threads REQUIRED)
target_link_libraries(package_ordered_work_test PRIVATE Threads::Threads)
# The pieces of one deflate stream that pack compresses side by side, judged by zlib.
qb_test(package_deflate_piece_test package/deflate_piece_test.cpp ${CMAKE_SOURCE_DIR}/tools/quillbox/deflate_piece.cpp)
if(NOT WIN32)
  target_include_directories(package_deflate_piece_test PRIVATE ${QB_LIBDEFLATE_INCLUDE_DIR})
  target_link_libraries(package_deflate_piece_test PRIVATE ${QB_LIBDEFLATE_LIBRARY})
  target_compile_definitions(package_deflate_piece_test PRIVATE QB_HAVE_LIBDEFLATE=1)
endif()
# The tool's names, natively through iconv and under wine through the Windows conversions.
qb_test(package_names_test package/names_test.cpp ${CMAKE_SOURCE_DIR}/tools/quillbox/names.cpp)
# names.cpp writes UTF-8 through the tool's one encoder (version_info.cpp).
target_link_libraries(package_names_test PRIVATE qb_pe)

# The host tool, driven from a script against Info-ZIP's unzip and 7-Zip.
if(NOT WIN32)
  add_test(NAME package_quillbox_tool_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/quillbox_tool_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:qb_make_test_stub>)
  set_tests_properties(package_quillbox_tool_test PROPERTIES TIMEOUT 600)
  # Names in code pages against the same oracles and Python, and what pack refuses.
  add_test(NAME package_quillbox_names_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/quillbox_names_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:qb_make_test_stub>)
  set_tests_properties(package_quillbox_names_test PROPERTIES TIMEOUT 600)
  # Names in every script in UTF-8, read back by every ZIP reader; pack --from over every
  # writer's way of naming, and the archive names it refuses.
  add_test(NAME package_utf8_names_test
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/utf8_names_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:qb_make_test_stub>)
  set_tests_properties(package_utf8_names_test PROPERTIES TIMEOUT 600)
  # Every command's options, operands after "--", usage errors and help.
  add_test(NAME package_command_line_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/command_line_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:qb_make_test_stub>)
  # The tool as it ships, without the stand-ins' test hooks; a test program has them.
  add_test(NAME package_shipped_tool_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/shipped_tool_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:extract_writer_test>)
endif()

# The package's copy of the stub: refused stubs, icon and version resources, the rewritten
# image; compared with the launcher that windres built where that build exists.
qb_test(package_stub_identity_test package/stub_identity_test.cpp)
target_link_libraries(package_stub_identity_test PRIVATE qb_pe)
target_include_directories(package_stub_identity_test PRIVATE ${QB_GENERATED_DIR})
if(WIN32)
  target_compile_definitions(package_stub_identity_test PRIVATE QB_STUB_PATH="${CMAKE_BINARY_DIR}/launcher/quillbox-stub.exe")
  add_dependencies(package_stub_identity_test quillbox_stub)

  # quillbox.exe packs, and Windows reads the version information, icons and checksum.
  qb_test(package_version_resource_test package/version_resource_test.cpp)
  target_include_directories(package_version_resource_test PRIVATE ${QB_GENERATED_DIR})
  target_link_libraries(package_version_resource_test PRIVATE version imagehlp shell32 gdi32 user32)
  target_compile_definitions(package_version_resource_test PRIVATE
    QB_QUILLBOX_EXE="$<TARGET_FILE:quillbox>" QB_STUB_PATH="${CMAKE_BINARY_DIR}/launcher/quillbox-stub.exe"
    QB_ICON_PATH="${CMAKE_SOURCE_DIR}/resources/quillbox.ico")
  add_dependencies(package_version_resource_test quillbox quillbox_stub)
else()
  set(QB_WIN32_STUB "${CMAKE_SOURCE_DIR}/build/win32/launcher/quillbox-stub.exe" CACHE FILEPATH
      "quillbox-stub.exe whose size and imports the native stub test checks")
  target_compile_definitions(package_stub_identity_test PRIVATE QB_STUB_PATH="${QB_WIN32_STUB}")

  # --icon, --version-info, refused stubs and signed packages, read by objdump, pefile and
  # osslsigncode, with the stand-in stub and the Windows build's launcher where it exists.
  add_test(NAME package_identity_tool_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/identity_tool_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:qb_make_test_stub> ${QB_WIN32_STUB} ${PROJECT_VERSION})
  set_tests_properties(package_identity_tool_test PROPERTIES TIMEOUT 600)

  # What the tool says of files that are no package, of inputs, stubs and icons that are
  # no regular file, and in its summaries.
  add_test(NAME package_tool_messages_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/tool_messages_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:qb_make_test_stub> ${QB_WIN32_STUB})

  # Every command example of the README, run as written in a scratch folder.
  add_test(NAME package_readme_examples_test
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/package/readme_examples_test.py ${CMAKE_SOURCE_DIR}/README.md
                   $<TARGET_FILE:quillbox> ${CMAKE_SOURCE_DIR}/resources/quillbox.ico ${QB_WIN32_STUB})
  set_tests_properties(package_readme_examples_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# pack on many threads: files of several pieces, the same bytes for any number of threads,
# --level 10-12, and SOURCE_DATE_EPOCH in several time zones; quillbox.exe under wine where
# the Windows build exists.
if(NOT WIN32)
  set(QB_WIN32_TOOL "${CMAKE_SOURCE_DIR}/build/win32/tools/quillbox/quillbox.exe" CACHE FILEPATH
      "quillbox.exe whose packages the native pack test compares with the Linux tool's")
  add_test(NAME package_pack_pieces_test
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/pack_pieces_test.sh $<TARGET_FILE:quillbox>
                   $<TARGET_FILE:qb_make_test_stub> ${QB_WIN32_TOOL} ${CMAKE_SOURCE_DIR}/scripts/wine-run)
  set_tests_properties(package_pack_pieces_test PROPERTIES TIMEOUT 900)
endif()

# cmake --install into a scratch prefix, the example project built from it with mingw and
# run under wine, quillbox_add_package's options, and the .deb of cpack unpacked and used.
if(NOT WIN32)
  add_test(NAME package_install_test
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/install_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                   ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(package_install_test PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()

# pack --from over archives from Info-ZIP zip, 7-Zip, Python's zipfile and bsdtar, read
# back by list, test and extract and tested by unzip and 7-Zip; the refused archives. The
# names group recodes non-ASCII names into code page 1252.
if(NOT WIN32)
  foreach(group writers names)
    add_test(NAME package_pack_from_${group}_test
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/pack_from_test.sh $<TARGET_FILE:quillbox>
                     $<TARGET_FILE:qb_make_test_stub> ${group})
    set_tests_properties(package_pack_from_${group}_test PROPERTIES TIMEOUT 900)
  endforeach()
endif()
