// The resource that carries the launch settings, written and read back (its layout is
// launcher/settings_format.h).
#include "tools/quillbox/launch_settings.h"

#include "launcher/settings_format.h"
#include "sfxeng/zip_format.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/version_info.h"

namespace {

// "\n" becomes a line break and "\\" one backslash; any other backslash stays as it is.
std::string UnescapePrompt(const std::string& typed) {
  std::string out;
  for (size_t i = 0; i < typed.size(); ++i) {
    // A pair is consumed whole, so a typed "\\n" gives a backslash and the letter n, not a line
    // break. The bound on i + 1 leaves a lone backslash at the end as it is.
    if (typed[i] == '\\' && i + 1 < typed.size() && (typed[i + 1] == 'n' || typed[i + 1] == '\\')) {
      out += typed[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += typed[i];
    }
  }
  return out;
}

void PutText(std::string& out, const std::string& utf8, const char* option) {
  std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
  if (!wide) throw PackError(std::string(option) + ": the text is not UTF-8");
  // The limit counts UTF-16 units, so a character beyond U+FFFF uses up two.
  if (wide->size() > static_cast<size_t>(SettingsTextLimit))
    throw PackError(std::string(option) + ": the text is longer than " + std::to_string(SettingsTextLimit) +
                    " UTF-16 units");
  // ParseSettingsResource rejects a zero unit inside a text, so one is refused here before it is
  // written.
  for (char16_t c : *wide)
    if (c == 0) throw PackError(std::string(option) + ": the text holds a NUL character");
  AppendLe16(out, static_cast<uint16_t>(wide->size()));
  for (char16_t c : *wide) AppendLe16(out, c);
  // The closing zero is not part of the count written before the text; the parser checks for it
  // separately.
  AppendLe16(out, 0);
}

uint16_t UnitAt(const std::string& b, size_t unit) { return LoadLe16At(b, 2 * unit); }

}  // namespace

std::string BuildSettingsResource(const LaunchSettingsArgs& settings, const std::string& productName) {
  std::string title = settings.Title.empty() ? productName : settings.Title;
  uint16_t flags = (settings.RunInUnpacked ? SettingsRunInUnpacked : 0) | (settings.Cache ? SettingsCache : 0);
  // The title is tested after the fallback, so a nonempty productName alone is enough to produce a
  // resource.
  if (title.empty() && settings.Prompt.empty() && settings.Args.empty() && flags == 0) return {};
  std::string out;
  AppendLe16(out, SettingsVersion);
  AppendLe16(out, flags);
  PutText(out, title, "--title");
  // Unescaping comes first, so the length limit applies to the prompt as stored: a typed "\n"
  // counts as one unit.
  PutText(out, UnescapePrompt(settings.Prompt), "--prompt");
  PutText(out, settings.Args, "--args");
  return out;
}

std::optional<LaunchSettingsRead> ParseSettingsResource(const std::string& bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  size_t units = bytes.size() / 2;
  // The size test must come first, since UnitAt does no bounds check of its own.
  if (units < SettingsHeaderUnits || UnitAt(bytes, 0) != SettingsVersion) return std::nullopt;
  uint32_t flags = UnitAt(bytes, 1);
  if ((flags & ~uint32_t{SettingsKnownFlags}) != 0) return std::nullopt;
  LaunchSettingsRead read;
  read.RunInUnpacked = (flags & SettingsRunInUnpacked) != 0;
  read.Cache = (flags & SettingsCache) != 0;
  // Same order as the PutText calls in BuildSettingsResource; the texts carry no tag, only their
  // position tells them apart.
  std::string* texts[SettingsTextCount] = {&read.Title, &read.Prompt, &read.Args};
  size_t at = SettingsHeaderUnits;
  for (std::string* text : texts) {
    if (at >= units) return std::nullopt;
    size_t count = UnitAt(bytes, at++);
    // Here at <= units, so the subtraction cannot wrap. The + 1 is the closing zero: with 5 units
    // and at = 3, a count of 1 fits (zero at unit 4) and a count of 2 is refused before anything
    // is read past the end.
    if (count > static_cast<size_t>(SettingsTextLimit) || count + 1 > units - at || UnitAt(bytes, at + count) != 0)
      return std::nullopt;
    for (size_t k = 0; k < count; ++k) {
      uint32_t c = UnitAt(bytes, at + k);
      if (c == 0) return std::nullopt;
      if (c >= 0xD800 && c < 0xDC00 && k + 1 < count) {
        uint32_t low = UnitAt(bytes, at + k + 1);
        if (low >= 0xDC00 && low < 0xE000) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++k;
        }
      }
      AppendUtf8(*text, static_cast<char32_t>(c));
    }
    at += count + 1;
  }
  // Units left over after the last text make the resource damaged.
  if (at != units) return std::nullopt;
  return read;
}

