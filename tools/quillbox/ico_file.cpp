// The icon file reader and the group directory writer. An icon file is a 6-byte header
// (reserved 0, type 1, image count), one 16-byte directory entry per image (width, height,
// colour count, reserved, planes, bit count, image size, image offset), then the images.
// The group directory stored in a program is the same header with 14-byte entries whose
// last field is the RT_ICON number of the image instead of its file offset.
#include "tools/quillbox/ico_file.h"

#include "sfxeng/zip_format.h"
#include "tools/quillbox/package_writer.h"

namespace {

constexpr uint32_t HeaderSize = 6;
constexpr uint32_t FileEntrySize = 16;
constexpr uint32_t GroupEntrySize = 14;
constexpr uint16_t TypeIcon = 1;
constexpr uint16_t TypeCursor = 2;
const std::string PngSignature("\x89PNG\r\n\x1A\n", 8);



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
  uint32_t headerSize = d.size() >= 4 ? LoadLe32At(d, 0) : 0;
  if (headerSize == 12 && d.size() >= 12) {
    if (image.Planes == 0) image.Planes = LoadLe16At(d, 8);
    if (image.BitCount == 0) image.BitCount = LoadLe16At(d, 10);
  } else if (headerSize >= 40 && d.size() >= headerSize) {
    if (image.Planes == 0) image.Planes = LoadLe16At(d, 12);
    if (image.BitCount == 0) image.BitCount = LoadLe16At(d, 14);
  } else {
    throw PackError(which + " is neither a bitmap nor a PNG");
  }
}

}  // namespace

std::vector<IconImage> ParseIconFile(const std::string& bytes, const std::string& what) {
  if (bytes.size() < HeaderSize || LoadLe16At(bytes, 0) != 0) throw PackError(what + " is not an icon file (.ico)");
  uint16_t type = LoadLe16At(bytes, 2);
  if (type == TypeCursor) throw PackError(what + " is a cursor file, not an icon file");
  if (type != TypeIcon) throw PackError(what + " is not an icon file (.ico)");
  uint32_t count = LoadLe16At(bytes, 4);
  if (count == 0) throw PackError(what + " holds no images");
  if (bytes.size() < HeaderSize + uint64_t{FileEntrySize} * count) throw PackError(what + " is cut short in its directory");
  std::vector<IconImage> images;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t e = HeaderSize + FileEntrySize * i;
    IconImage image;
    image.Width = static_cast<uint8_t>(bytes[e]);
    image.Height = static_cast<uint8_t>(bytes[e + 1]);
    image.ColourCount = static_cast<uint8_t>(bytes[e + 2]);
    image.Planes = LoadLe16At(bytes, e + 4);
    image.BitCount = LoadLe16At(bytes, e + 6);
    uint32_t size = LoadLe32At(bytes, e + 8);
    uint32_t offset = LoadLe32At(bytes, e + 12);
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
  AppendLe16(out, 0);
  AppendLe16(out, TypeIcon);
  AppendLe16(out, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    out.push_back(static_cast<char>(image.Width));
    out.push_back(static_cast<char>(image.Height));
    out.push_back(static_cast<char>(image.ColourCount));
    out.push_back('\0');
    AppendLe16(out, image.Planes);
    AppendLe16(out, image.BitCount);
    AppendLe32(out, static_cast<uint32_t>(image.Data.size()));
    AppendLe16(out, ids[i]);
  }
  return out;
}

std::vector<uint16_t> GroupIconMembers(const std::string& group) {
  std::vector<uint16_t> ids;
  if (group.size() < HeaderSize) return ids;
  uint32_t count = LoadLe16At(group, 4);
  if (group.size() < HeaderSize + uint64_t{GroupEntrySize} * count) return ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(LoadLe16At(group, HeaderSize + GroupEntrySize * i + 12));
  return ids;
}
