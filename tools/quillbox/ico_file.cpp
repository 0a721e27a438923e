// The icon file reader and the group directory writer. An icon file is a 6-byte header
// (reserved 0, type 1, image count), one 16-byte directory entry per image (width, height,
// colour count, reserved, planes, bit count, image size, image offset), then the images.
// The group directory stored in a program is the same header with 14-byte entries whose
// last field is the RT_ICON number of the image instead of its file offset.
#include "tools/quillbox/ico_file.h"

#include "tools/quillbox/package_writer.h"

namespace {

constexpr uint32_t HeaderSize = 6;
constexpr uint32_t FileEntrySize = 16;
constexpr uint32_t GroupEntrySize = 14;
constexpr uint16_t TypeIcon = 1;
constexpr uint16_t TypeCursor = 2;
const std::string PngSignature("\x89PNG\r\n\x1A\n", 8);

uint32_t Get(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

void Append(std::string& b, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Planes and bits per pixel as the image's own header states them.
void FillDepth(IconImage& image, const std::string& what, size_t index) {
  const std::string& d = image.Data;
  const std::string which = what + ": image " + std::to_string(index + 1);
  if (d.compare(0, PngSignature.size(), PngSignature) == 0) {
    // IHDR is the first chunk: length, "IHDR", width, height, bit depth, colour type.
    if (d.size() < 8 + 8 + 13 || d.compare(12, 4, "IHDR") != 0) throw PackError(which + " is a damaged PNG");
    uint32_t depth = static_cast<uint8_t>(d[24]);
    uint32_t colourType = static_cast<uint8_t>(d[25]);
    const uint32_t channels[] = {1, 0, 3, 1, 2, 0, 4};
    if (colourType > 6 || channels[colourType] == 0) throw PackError(which + " is a PNG of an unknown colour type");
    if (image.Planes == 0) image.Planes = 1;
    if (image.BitCount == 0) image.BitCount = static_cast<uint16_t>(depth * channels[colourType]);
    return;
  }
  // A bitmap: BITMAPINFOHEADER (40 bytes or one of its longer successors) or the old
  // 12-byte BITMAPCOREHEADER, whose planes and bit count sit at other offsets.
  uint32_t headerSize = d.size() >= 4 ? Get(d, 0, 4) : 0;
  if (headerSize == 12 && d.size() >= 12) {
    if (image.Planes == 0) image.Planes = static_cast<uint16_t>(Get(d, 8, 2));
    if (image.BitCount == 0) image.BitCount = static_cast<uint16_t>(Get(d, 10, 2));
  } else if (headerSize >= 40 && d.size() >= headerSize) {
    if (image.Planes == 0) image.Planes = static_cast<uint16_t>(Get(d, 12, 2));
    if (image.BitCount == 0) image.BitCount = static_cast<uint16_t>(Get(d, 14, 2));
  } else {
    throw PackError(which + " is neither a bitmap nor a PNG");
  }
}

}  // namespace

std::vector<IconImage> ParseIconFile(const std::string& bytes, const std::string& what) {
  if (bytes.size() < HeaderSize || Get(bytes, 0, 2) != 0) throw PackError(what + " is not an icon file (.ico)");
  uint16_t type = static_cast<uint16_t>(Get(bytes, 2, 2));
  if (type == TypeCursor) throw PackError(what + " is a cursor file, not an icon file");
  if (type != TypeIcon) throw PackError(what + " is not an icon file (.ico)");
  uint32_t count = Get(bytes, 4, 2);
  if (count == 0) throw PackError(what + " holds no images");
  if (bytes.size() < HeaderSize + uint64_t{FileEntrySize} * count) throw PackError(what + " is cut short in its directory");
  std::vector<IconImage> images;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t e = HeaderSize + FileEntrySize * i;
    IconImage image;
    image.Width = static_cast<uint8_t>(bytes[e]);
    image.Height = static_cast<uint8_t>(bytes[e + 1]);
    image.ColourCount = static_cast<uint8_t>(bytes[e + 2]);
    image.Planes = static_cast<uint16_t>(Get(bytes, e + 4, 2));
    image.BitCount = static_cast<uint16_t>(Get(bytes, e + 6, 2));
    uint32_t size = Get(bytes, e + 8, 4);
    uint32_t offset = Get(bytes, e + 12, 4);
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset)
      throw PackError(what + ": image " + std::to_string(i + 1) + " lies beyond the end of the file");
    image.Data = bytes.substr(offset, size);
    FillDepth(image, what, i);
    images.push_back(std::move(image));
  }
  return images;
}

std::string GroupIconDirectory(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids) {
  std::string out;
  Append(out, 0, 2);
  Append(out, TypeIcon, 2);
  Append(out, static_cast<uint32_t>(images.size()), 2);
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    out.push_back(static_cast<char>(image.Width));
    out.push_back(static_cast<char>(image.Height));
    out.push_back(static_cast<char>(image.ColourCount));
    out.push_back('\0');
    Append(out, image.Planes, 2);
    Append(out, image.BitCount, 2);
    Append(out, static_cast<uint32_t>(image.Data.size()), 4);
    Append(out, ids[i], 2);
  }
  return out;
}

std::vector<uint16_t> GroupIconMembers(const std::string& group) {
  std::vector<uint16_t> ids;
  if (group.size() < HeaderSize) return ids;
  uint32_t count = Get(group, 4, 2);
  if (group.size() < HeaderSize + uint64_t{GroupEntrySize} * count) return ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(static_cast<uint16_t>(Get(group, HeaderSize + GroupEntrySize * i + 12, 2)));
  return ids;
}
