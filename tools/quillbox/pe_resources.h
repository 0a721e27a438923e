// The resources of a program image: its resource tree read into a flat list of leaves
// (type, name, language, data), and a list of leaves laid out again as a resource section.
// What the leaves mean (icons, version information) is the business of the callers.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/quillbox/pe_image.h"

// Standard resource types.
constexpr uint16_t ResourceTypeIcon = 3;        // RT_ICON
constexpr uint16_t ResourceTypeGroupIcon = 14;  // RT_GROUP_ICON
constexpr uint16_t ResourceTypeVersion = 16;    // RT_VERSION
constexpr uint16_t ResourceTypeManifest = 24;   // RT_MANIFEST

// A level's key: a 16-bit number or a name (UTF-16, as the tree stores it).
struct ResourceKey {
  bool Named = false;
  uint16_t Id = 0;
  std::u16string Name;

  static ResourceKey Number(uint16_t id) { return {false, id, {}}; }
  bool operator==(const ResourceKey& other) const = default;
  // The tree's order: names first, in code-unit order, then numbers, ascending.
  bool operator<(const ResourceKey& other) const;
};

struct ResourceLeaf {
  ResourceKey Type;
  ResourceKey Name;
  ResourceKey Language;
  uint32_t CodePage = 0;
  std::string Data;
  bool operator==(const ResourceLeaf& other) const = default;
};

// The leaves of the image's resource tree in the tree's order; none when the image has no
// resource directory. Throws ImageError when the tree is damaged.
std::vector<ResourceLeaf> ReadResources(const PeImage& image);

// The bytes of a resource section at address sectionRva holding the leaves: the directory
// tables, data entries, names, then the data, each item aligned as Windows expects.
std::string BuildResourceSection(std::vector<ResourceLeaf> leaves, uint32_t sectionRva);

// The image with its resources replaced by leaves, laid out as its last section (the
// existing resource section, or a new ".rsrc"); checked by reading it back. Throws
// ImageError when the resources do not begin a section of their own, when that section is
// not the last (ReplaceLastSection), or when the stub has bytes behind its last section. The
// whole section is replaced: whatever else it held besides the tree is not kept.
std::string WithResources(const PeImage& image, const std::vector<ResourceLeaf>& leaves);
