// Icon files (.ico) as `quillbox pack --icon` takes them: the images of the file, checked,
// and the group directory (RT_GROUP_ICON) that names them as RT_ICON resources.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct IconImage {
  uint8_t Width = 0;   // 0 means 256
  uint8_t Height = 0;
  uint8_t ColourCount = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  std::string Data;    // a BMP-style image (header, colours, mask) or a PNG file
};

// The images of an icon file, in the file's order. Planes and bit count left 0 in the
// file's directory are taken from the image itself, as the resource compiler does, since
// Windows chooses among the images by them. Throws PackError naming `what` and the fault.
std::vector<IconImage> ParseIconFile(const std::string& bytes, const std::string& what);

// The RT_GROUP_ICON data for images stored as RT_ICON resources with the numbers ids.
std::string GroupIconDirectory(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids);

// The RT_ICON numbers that a group directory refers to (none when it is malformed).
std::vector<uint16_t> GroupIconMembers(const std::string& group);
