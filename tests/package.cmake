# tests of the package area: entry names, the package directory and trailer, the tool's
# recoding and checks of names, and the quillbox pack/list commands.
qb_test(package_entry_name_test package/entry_name_test.cpp)
qb_test(package_open_test package/open_package_test.cpp)
# The tool's names, natively through iconv and under wine through the Windows conversions.
qb_test(package_names_test package/names_test.cpp ${CMAKE_SOURCE_DIR}/tools/quillbox/names.cpp)

# The host tool, driven from a script against Info-ZIP's unzip and 7-Zip.
if(NOT WIN32)
  add_test(NAME package_quillbox_tool_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/quillbox_tool_test.sh $<TARGET_FILE:quillbox>)
  set_tests_properties(package_quillbox_tool_test PROPERTIES TIMEOUT 600)
  # Names in code pages against the same oracles and Python, and what pack refuses.
  add_test(NAME package_quillbox_names_test
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/quillbox_names_test.sh $<TARGET_FILE:quillbox>)
  set_tests_properties(package_quillbox_names_test PROPERTIES TIMEOUT 600)
endif()

# pack --from over archives from Info-ZIP zip, 7-Zip, Python's zipfile and bsdtar, read
# back by list, test and extract and tested by unzip and 7-Zip; the refused archives. The
# names group recodes non-ASCII names into code page 1252.
if(NOT WIN32)
  foreach(group writers names)
    add_test(NAME package_pack_from_${group}_test
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/pack_from_test.sh $<TARGET_FILE:quillbox> ${group})
    set_tests_properties(package_pack_from_${group}_test PROPERTIES TIMEOUT 900)
  endforeach()
endif()
