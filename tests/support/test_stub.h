// Test support: small program images that stand in for the launcher where the tests need
// a stub that `quillbox pack` accepts (a 32-bit Windows GUI program with its resources in
// its last section), with knobs for each way a stub can be refused. Laid out field by
// field here, independently of the tool's own PE code, so the two check each other.
#pragma once
#include <stdint.h>

#include <string>

namespace qbtest {

struct TestStubOptions {
  bool Mz = true;                   // "MZ" at the start
  bool PeSignature = true;          // "PE\0\0" where e_lfanew points
  uint16_t Machine = 0x14C;         // i386
  uint16_t Magic = 0x10B;           // PE32
  uint16_t Subsystem = 2;           // Windows GUI
  bool Resources = true;            // a .rsrc section (see TestStubResources) as the last section
  bool SectionBehindResources = false;  // a .reloc section behind .rsrc
  std::string Behind;               // bytes appended behind the last section
  bool Signed = false;              // the security directory points at Behind
  bool CorruptResourceLoop = false; // the type table's entry points back at the root table
};

// The fixture's resources: a manifest (RT_MANIFEST 1), an icon group (RT_GROUP_ICON 1)
// with one 16x16 image (RT_ICON 1), a version resource (RT_VERSION 1), and a resource of a
// named type under a name ("QBTEST"/"KEEP"), each in language 0x409.
constexpr const char* TestStubManifest =
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>";
constexpr const char* TestStubKeptData = "a resource that pack must keep as it is";

// The image's bytes, its checksum set as CheckSumMappedFile computes it.
std::string TestStub(const TestStubOptions& options = {});

// The CheckSumMappedFile checksum of an image whose checksum field is at offset field.
uint32_t ReferenceChecksum(const std::string& image, size_t field);

}  // namespace qbtest
