# cmake --install and cpack: the quillbox tool, the launcher quillbox-stub.exe and the CMake
# package (find_package(Quillbox), cmake/QuillboxConfig.cmake.in).
#
# The launcher is a 32-bit Windows program, which a native build does not make: the native
# install takes it from QB_INSTALL_STUB, by default this source tree's win32 build, so
#     cmake --preset win32 && cmake --build --preset win32 --target quillbox_stub
#     cmake --install build/native --prefix /opt/quillbox
# gives one prefix with both. There it lives in share/quillbox/, where the tool looks for it
# (cmd_pack.cpp DefaultStub); the Windows build installs both programs into bin/ side by side.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quillbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(QB_TOOL_FILE "quillbox${CMAKE_EXECUTABLE_SUFFIX}")
if(WIN32)
  set(QB_STUB_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
  install(TARGETS quillbox_stub RUNTIME DESTINATION ${QB_STUB_INSTALL_DIR})
else()
  set(QB_STUB_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quillbox)
  set(QB_INSTALL_STUB "${CMAKE_SOURCE_DIR}/build/win32/launcher/quillbox-stub.exe" CACHE FILEPATH
      "The built quillbox-stub.exe that cmake --install and cpack put beside the native tool")
  # Checked when installing, not when configuring: the Windows build may come later.
  install(CODE "if(NOT EXISTS \"${QB_INSTALL_STUB}\")
  message(FATAL_ERROR \"no launcher to install: ${QB_INSTALL_STUB} does not exist; build it with \"
                      \"cmake --preset win32 && cmake --build --preset win32 --target quillbox_stub, \"
                      \"or point QB_INSTALL_STUB at a quillbox-stub.exe\")
endif()")
  install(FILES "${QB_INSTALL_STUB}" DESTINATION ${QB_STUB_INSTALL_DIR})
endif()

set(QB_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillbox)
# From the config's folder back to the prefix, whatever the libdir's depth (lib, lib/x86_64-linux-gnu).
file(RELATIVE_PATH QB_CONFIG_TO_PREFIX "/prefix/${QB_CONFIG_DIR}" "/prefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/QuillboxConfig.cmake.in ${CMAKE_BINARY_DIR}/QuillboxConfig.cmake @ONLY)
# The tool runs on the build machine whatever the user's project targets: no architecture.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuillboxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/QuillboxConfig.cmake ${CMAKE_BINARY_DIR}/QuillboxConfigVersion.cmake
        DESTINATION ${QB_CONFIG_DIR})

# cpack -G DEB: one package, quillbox, with the tool, the launcher and the CMake package.
if(NOT WIN32)
  set(CPACK_PACKAGE_NAME quillbox)
  set(CPACK_PACKAGE_VENDOR "Torvanel")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Makes self-extracting Windows packages: one .exe that unpacks and starts a program")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillbox developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The tool's libraries (C++ run time, zlib, libdeflate) from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
