// The package's launch settings as the launcher uses them: read once at start from the
// resource that `quillbox pack` wrote into the package's copy of the launcher (the layout is
// settings_format.h), with the defaults of a package that carries none.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

struct TLaunchSettings {
  const WCHAR* Title;   // the caption of every box and of the progress window; never empty
  const WCHAR* Prompt;  // the question's text; empty: the standard question
  const WCHAR* Args;    // placed before the package's own arguments; may be empty
  bool RunInUnpacked;   // the program's current folder is its own; else the caller's
  bool Cache;           // `pack --cache`
};

// Fills settings from the resource, the texts pointing into the loaded image. A package
// without the resource gets the defaults. False when the resource is there but damaged: a
// package whose settings cannot be read is not run. packagePath is the caller's own copy of
// the package's path: the default title is its file name, cut from its ".exe" in place, and
// stays pointing into it.
bool ReadLaunchSettings(WCHAR* packagePath, TLaunchSettings& settings);
