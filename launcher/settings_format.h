// The package's launch settings as they lie in its copy of the launcher: a resource of type
// "QUILLBOX", number 1, that `quillbox pack` writes and the launcher reads at start. The
// layout is shared by the writer (tools/quillbox/launch_settings.cpp) and the reader
// (launcher/launch_settings.cpp); nothing else is in this file.
#pragma once
#include <stdint.h>

// The resource's type (a name, upper case as resource names are kept) and its number.
#define QB_SETTINGS_RESOURCE_TYPE "QUILLBOX"  // narrow; prefix u"" or L"" where wide text is needed
constexpr uint16_t SettingsResourceName = 1;

// Layout, little-endian, every field 16 bits so that the texts stay 2-byte aligned where the
// launcher reads them in place (the resource data itself starts on an 8-byte boundary):
//   Version   SettingsVersion; a launcher refuses other versions as a damaged package
//   Flags     SettingsRunInUnpacked | SettingsCache; other bits must be clear
//   then three texts in this order: Title, Prompt, Args, each
//     Count   the text's UTF-16 code units, without its terminator
//     Units   Count code units
//     0       a terminating zero unit, so the launcher uses the text where it lies
// An empty text means "the default": the package's file name as title, the standard question
// with the launch entry's name, no arguments. Nothing may follow the last text.
constexpr uint16_t SettingsVersion = 1;
constexpr uint16_t SettingsRunInUnpacked = 0x0001;  // the program starts in its own folder
constexpr uint16_t SettingsCache = 0x0002;          // `pack --cache`
constexpr uint16_t SettingsKnownFlags = SettingsRunInUnpacked | SettingsCache;
constexpr int32_t SettingsTextCount = 3;
constexpr int32_t SettingsHeaderUnits = 2;
// No text may exceed this (code units); the launcher's buffers that hold a text with a file
// name and a reason around it are sized for it.
constexpr int32_t SettingsTextLimit = 1024;
