// Replacing a stub's icon and version resource: the leaves of its resource tree are edited
// (everything else, the manifest above all, is kept as it is) and laid out again as its
// last section by pe_resources.
#include "tools/quillbox/stub_identity.h"

#include <fstream>
#include <iterator>
#include <set>

#include "launcher/settings_format.h"
#include "tools/quillbox/file_kind.h"
#include "tools/quillbox/ico_file.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/pe_image.h"
#include "tools/quillbox/pe_resources.h"
#include "tools/quillbox/version_info.h"

namespace {

constexpr uint16_t EnglishUnitedStates = 0x0409;  // the language of Quillbox's own resources
constexpr uint64_t MaxIconFileSize = 16u << 20;

bool IsType(const ResourceLeaf& leaf, uint16_t type) { return !leaf.Type.Named && leaf.Type.Id == type; }

std::string ReadIconFile(const std::string& path) {
  std::error_code ec;
  std::string notRegular = NotRegularFileWords(std::filesystem::path(path), path);
  if (!notRegular.empty()) throw PackError("icon file " + notRegular);
  if (std::filesystem::file_size(path, ec) > MaxIconFileSize) throw PackError(path + " is larger than an icon file can be (16 MB)");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw PackError("cannot read icon file " + path);
  return bytes;
}

// The images become the program's main icon: the first icon group in the tree's order,
// which is the one Explorer shows. Its name and language stay; the icons only it used go.
void ReplaceIcon(std::vector<ResourceLeaf>& leaves, const std::vector<IconImage>& images) {
  ResourceKey name = ResourceKey::Number(1);
  ResourceKey language = ResourceKey::Number(EnglishUnitedStates);
  for (const ResourceLeaf& leaf : leaves)
    if (IsType(leaf, ResourceTypeGroupIcon)) {
      name = leaf.Name;
      language = leaf.Language;
      break;
    }
  std::set<uint16_t> dropped, kept;
  for (const ResourceLeaf& leaf : leaves)
    if (IsType(leaf, ResourceTypeGroupIcon))
      for (uint16_t id : GroupIconMembers(leaf.Data)) (leaf.Name == name ? dropped : kept).insert(id);
  std::vector<ResourceLeaf> out;
  std::set<uint16_t> used;
  for (ResourceLeaf& leaf : leaves) {
    bool icon = IsType(leaf, ResourceTypeIcon) && !leaf.Name.Named;
    if (IsType(leaf, ResourceTypeGroupIcon) && leaf.Name == name) continue;
    if (icon && dropped.count(leaf.Name.Id) && !kept.count(leaf.Name.Id)) continue;
    if (icon) used.insert(leaf.Name.Id);
    out.push_back(std::move(leaf));
  }
  std::vector<uint16_t> ids;
  uint32_t next = 1;
  for (const IconImage& image : images) {
    while (next <= 0xFFFF && used.count(static_cast<uint16_t>(next))) ++next;
    if (next > 0xFFFF) throw PackError("the icon has more images than a program can hold");
    ids.push_back(static_cast<uint16_t>(next));
    out.push_back({ResourceKey::Number(ResourceTypeIcon), ResourceKey::Number(static_cast<uint16_t>(next)), language, 0, image.Data});
    ++next;
  }
  out.push_back({ResourceKey::Number(ResourceTypeGroupIcon), name, language, 0, GroupIconDirectory(images, ids)});
  leaves = std::move(out);
}

// The user's version resource replaces every version resource of the stub: a program has
// one, and the stub's would otherwise still speak for the package in some language.
void ReplaceVersion(std::vector<ResourceLeaf>& leaves, const std::vector<VersionField>& fields) {
  uint16_t language = EnglishUnitedStates;
  for (const ResourceLeaf& leaf : leaves)
    if (IsType(leaf, ResourceTypeVersion) && !leaf.Language.Named) {
      language = leaf.Language.Id;
      break;
    }
  std::vector<ResourceLeaf> out;
  for (ResourceLeaf& leaf : leaves)
    if (!IsType(leaf, ResourceTypeVersion)) out.push_back(std::move(leaf));
  out.push_back({ResourceKey::Number(ResourceTypeVersion), ResourceKey::Number(1), ResourceKey::Number(language), 0,
                 BuildVersionResource(fields, language)});
  leaves = std::move(out);
}

// The settings replace any the stub already carries (a package's launcher used as --stub).
void ReplaceSettings(std::vector<ResourceLeaf>& leaves, const std::string& resource) {
  std::vector<ResourceLeaf> out;
  for (ResourceLeaf& leaf : leaves)
    if (!(leaf.Type.Named && leaf.Type.Name == u"" QB_SETTINGS_RESOURCE_TYPE)) out.push_back(std::move(leaf));
  ResourceKey type;
  type.Named = true;
  type.Name = u"" QB_SETTINGS_RESOURCE_TYPE;
  out.push_back({type, ResourceKey::Number(SettingsResourceName), ResourceKey::Number(0), 0, resource});
  leaves = std::move(out);
}

}  // namespace

std::string PrepareStub(const std::string& stub, const std::string& stubPath, const StubIdentity& identity) {
  PeImage image = ParseGuiProgram(stub, "the stub " + stubPath);
  PeDirectory security = Directory(image, SecurityDirectoryIndex);
  // A signature covers the stub alone; behind it the archive would break it. Signing is
  // the last step, done to the finished package.
  if (security.Rva != 0 || security.Size != 0)
    throw ImageError("the stub " + stubPath + " is signed: use an unsigned stub and sign the finished package instead");
  std::vector<VersionField> fields = ParseVersionArguments(identity.VersionInfo);
  std::string productName;
  for (const VersionField& field : fields)
    if (field.Key == "ProductName") productName = field.Value;
  std::string settings = BuildSettingsResource(identity.Settings, productName);
  if (identity.IconPath.empty() && fields.empty() && settings.empty()) return stub;
  std::vector<ResourceLeaf> leaves = ReadResources(image);
  if (!identity.IconPath.empty())
    ReplaceIcon(leaves, ParseIconFile(ReadIconFile(identity.IconPath), identity.IconPath));
  if (!fields.empty()) ReplaceVersion(leaves, fields);
  if (!settings.empty()) ReplaceSettings(leaves, settings);
  return WithResources(image, leaves);
}

void StampPackageChecksum(const std::filesystem::path& package) { StampFileChecksum(package); }
