# tests of the sys area: the platform's file and time calls (the POSIX stand-ins natively,
# Windows itself under wine), the fault switch, and the sys unit's file utilities.
qb_test(sys_platform sys/platform_files_test.cpp sys/platform_time_test.cpp sys/fault_test.cpp sys/code_page_test.cpp)
qb_test(sys_utils sys/file_utils_test.cpp sys/text_test.cpp sys/wide_path_test.cpp)
