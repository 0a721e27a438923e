# The build's version header (from project(VERSION), the one place the version is set) and,
# for Windows, what the programs' resources need: the manifest without its comments, the
# resource scripts compiled by windres, and a linker script that puts .rsrc last.
set(QB_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
if(DEFINED PROJECT_VERSION_TWEAK AND NOT PROJECT_VERSION_TWEAK STREQUAL "")
  set(QB_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
else()
  set(QB_VERSION_TWEAK 0)
endif()
configure_file(${CMAKE_SOURCE_DIR}/resources/version.h.in ${QB_GENERATED_DIR}/quillbox_version.h @ONLY)

# Writes content to path only when it differs, so that what depends on it is not rebuilt
# by every configure run.
function(qb_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

if(WIN32)
  # Every package carries the manifest: its comments and indentation stay in the source.
  set(manifest_source ${CMAKE_SOURCE_DIR}/resources/quillbox.manifest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest_source})
  file(READ ${manifest_source} manifest)
  string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" manifest "${manifest}")
  string(REGEX REPLACE "[\r\n]+[ \t]*" " " manifest "${manifest}")
  string(REGEX REPLACE "> +<" "><" manifest "${manifest}")
  string(STRIP "${manifest}" manifest)
  set(QB_MANIFEST ${QB_GENERATED_DIR}/quillbox-stripped.manifest)
  qb_write_if_changed(${QB_MANIFEST} "${manifest}")

  # GNU ld's default script for PE places .rsrc before .reloc. `quillbox pack` rewrites the
  # resource section of a package's stub and can let it grow only when nothing follows it,
  # so the launcher is linked with the default script in which .rsrc moves behind .reloc.
  execute_process(COMMAND ${CMAKE_LINKER} --verbose OUTPUT_VARIABLE ld_verbose RESULT_VARIABLE ld_result)
  string(FIND "${ld_verbose}" "==================================================" script_begin)
  string(FIND "${ld_verbose}" "==================================================" script_end REVERSE)
  if(NOT ld_result EQUAL 0 OR script_begin EQUAL -1 OR script_end LESS_EQUAL script_begin)
    message(FATAL_ERROR "cannot read the default linker script of ${CMAKE_LINKER}")
  endif()
  math(EXPR script_begin "${script_begin} + 50")
  math(EXPR script_length "${script_end} - ${script_begin}")
  string(SUBSTRING "${ld_verbose}" ${script_begin} ${script_length} script)
  string(REGEX MATCH "\n  \\.rsrc [^\n]*\n  {[^}]*}" rsrc_block "${script}")
  string(REGEX MATCH "\n  \\.reloc [^\n]*\n  {[^}]*}" reloc_block "${script}")
  if(rsrc_block STREQUAL "" OR reloc_block STREQUAL "")
    message(FATAL_ERROR "the default linker script of ${CMAKE_LINKER} has no .rsrc or .reloc block")
  endif()
  string(REPLACE "${rsrc_block}" "" script "${script}")
  string(REPLACE "${reloc_block}" "${reloc_block}${rsrc_block}" script "${script}")
  # The read-only data goes into .text, behind the code: each section's part of the file is
  # rounded up to 512 bytes, so a section fewer is up to 511 bytes fewer, and the launcher's
  # size is a feature. Both are read-only; the data is merely executable too.
  string(REGEX MATCH "\n  \\.rdata [^\n]*\n  {([^}]*)}" rdata_block "${script}")
  set(rdata_body "${CMAKE_MATCH_1}")
  string(FIND "${script}" "    PROVIDE (etext = .);" etext_at)
  if(rdata_block STREQUAL "" OR etext_at EQUAL -1)
    message(FATAL_ERROR "the default linker script of ${CMAKE_LINKER} has no .rdata block or no etext")
  endif()
  string(REPLACE "${rdata_block}" "" script "${script}")
  string(REPLACE "    PROVIDE (etext = .);" "${rdata_body}\n    PROVIDE (etext = .);" script "${script}")
  set(QB_RSRC_LAST_SCRIPT ${QB_GENERATED_DIR}/rsrc-last.ld)
  qb_write_if_changed(${QB_RSRC_LAST_SCRIPT}
    "/* ld's default PE script with .rsrc moved behind .reloc and .rdata merged into .text. */\n${script}")

  # qb_add_resources(TARGET SCRIPT.rc): compiles the resource script into the program; it
  # finds the manifest, the icon and the version header by name.
  function(qb_add_resources target rc)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES
      OBJECT_DEPENDS "${QB_MANIFEST};${CMAKE_SOURCE_DIR}/resources/quillbox.ico;${CMAKE_SOURCE_DIR}/resources/version_info.rci;${QB_GENERATED_DIR}/quillbox_version.h")
    set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${QB_GENERATED_DIR} ${CMAKE_SOURCE_DIR}/resources)
  endfunction()
endif()
