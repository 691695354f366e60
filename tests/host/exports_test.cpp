// What a host sees of libqel.so: exactly the exports of the .def rows, each
// with the symbol version QEL_1.0, and none of the library's internals.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qel.h"

namespace {

// The rows come from including the .def file with its macros redefined here: QEL_FUNC and QEL_RAW
// rows insert their names, while QEL_STEP rows expand to nothing and so count as names that must
// not be exported.
std::set<std::string> RowNames() {
  std::set<std::string> names;
#define QEL_ARG(type, name, desc)
#define QEL_FUNC(name, id, ret, args) names.insert(#name);
#define QEL_RAW(name, ret, args) names.insert(#name);
#define QEL_STEP(name, id, args)
#include "qel/exports.def"
#undef QEL_ARG
#undef QEL_FUNC
#undef QEL_RAW
#undef QEL_STEP
  return names;
}

struct Symbol {
  std::string name;
  std::string version;  // empty when the symbol has none
  // Bit 15 of the symbol's version entry; a plain lookup by name does not pick such a symbol.
  bool hiddenVersion;   // not the default version of the name
  unsigned char type;
  unsigned char bind;
  unsigned char visibility;
  Elf64_Section section;
};

// The symbols of one table of a 64-bit ELF file, read straight from the file.
class ElfFile {
 public:
  // A file that cannot be opened leaves bytes_ empty, which Valid() then reports as false.
  explicit ElfFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The size test comes first, so that the magic and the class byte are read only when they exist.
  bool Valid() const {
    return bytes_.size() > sizeof(Elf64_Ehdr) && std::memcmp(bytes_.data(), ELFMAG, SELFMAG) == 0 &&
           bytes_[EI_CLASS] == ELFCLASS64;
  }
  // Gives an empty list when the file has no table of this type, as a stripped file has no
  // SHT_SYMTAB. Names are found through sh_link, the index of the table's own string section.
  std::vector<Symbol> Symbols(Elf64_Word tableType) const {
    std::vector<Symbol> out;
    const Elf64_Shdr* table = Section(tableType);
    if (!table) return out;
    const Elf64_Shdr* strings = SectionAt(table->sh_link);
    // The version section runs parallel to the dynamic symbols, one entry for each. Symbols of
    // another table keep version index 0 and so an empty version.
    const Elf64_Shdr* versym = tableType == SHT_DYNSYM ? Section(SHT_GNU_versym) : nullptr;
    std::map<unsigned, std::string> versions = VersionNames();
    size_t count = table->sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is the reserved null symbol.
    for (size_t i = 1; i < count; ++i) {
      const Elf64_Sym& sym = At<Elf64_Sym>(table->sh_offset + i * sizeof(Elf64_Sym));
      Symbol s;
      s.name = Str(strings->sh_offset + sym.st_name);
      Elf64_Half ver = versym ? At<Elf64_Half>(versym->sh_offset + i * sizeof(Elf64_Half)) : 0;
      // The low 15 bits are the version index and bit 15 is the hidden flag: 0x8002 is version 2
      // hidden, 0x0002 the same version as the default.
      auto found = versions.find(ver & 0x7FFF);
      s.version = found == versions.end() ? "" : found->second;
      s.hiddenVersion = ver & 0x8000;
      s.type = ELF64_ST_TYPE(sym.st_info);
      s.bind = ELF64_ST_BIND(sym.st_info);
      s.visibility = ELF64_ST_VISIBILITY(sym.st_other);
      s.section = sym.st_shndx;
      out.push_back(s);
    }
    return out;
  }

 private:
  // The reference points into bytes_, which stays unchanged after the constructor, so it holds as
  // long as the ElfFile does.
  template <class T>
  const T& At(size_t offset) const {
    if (offset + sizeof(T) > bytes_.size()) throw std::runtime_error("ELF offset out of the file");
    return *reinterpret_cast<const T*>(bytes_.data() + offset);
  }
  std::string Str(size_t offset) const {
    if (offset >= bytes_.size()) throw std::runtime_error("ELF string out of the file");
    return std::string(bytes_.data() + offset);
  }
  const Elf64_Shdr* SectionAt(size_t index) const {
    const Elf64_Ehdr& eh = At<Elf64_Ehdr>(0);
    // Steps by the entry size that the header states.
    return &At<Elf64_Shdr>(eh.e_shoff + index * eh.e_shentsize);
  }
  const Elf64_Shdr* Section(Elf64_Word type) const {
    const Elf64_Ehdr& eh = At<Elf64_Ehdr>(0);
    for (size_t i = 0; i < eh.e_shnum; ++i)
      if (SectionAt(i)->sh_type == type) return SectionAt(i);
    return nullptr;
  }
  // Index to name of the versions this file defines (index 1 is the file).
  std::map<unsigned, std::string> VersionNames() const {
    std::map<unsigned, std::string> names;
    const Elf64_Shdr* verdef = Section(SHT_GNU_verdef);
    if (!verdef) return names;
    const Elf64_Shdr* strings = SectionAt(verdef->sh_link);
    size_t at = verdef->sh_offset;
    // Records are chained by vd_next, a distance in bytes from the current record, with 0 at the
    // last; sh_info bounds the walk as well.
    for (size_t n = 0; n < verdef->sh_info; ++n) {
      const Elf64_Verdef& def = At<Elf64_Verdef>(at);
      const Elf64_Verdaux& aux = At<Elf64_Verdaux>(at + def.vd_aux);
      // The first auxiliary entry holds the version's own name. The base record names the file
      // itself and is left out, so a symbol bound to it shows an empty version.
      if (!(def.vd_flags & VER_FLG_BASE)) names[def.vd_ndx] = Str(strings->sh_offset + aux.vda_name);
      if (!def.vd_next) break;
      at += def.vd_next;
    }
    return names;
  }

  std::vector<char> bytes_;
};

bool Defined(const Symbol& s) { return s.section != SHN_UNDEF; }

TEST(Exports, OnlyTheRowsAreExportedAllWithVersionQel10) {
  ElfFile elf(QEL_SHARED_LIB);
  ASSERT_TRUE(elf.Valid()) << QEL_SHARED_LIB;
  const std::set<std::string> rows = RowNames();
  // With no rows the final loop would pass without checking anything.
  ASSERT_FALSE(rows.empty());
  std::set<std::string> exported;
  for (const Symbol& s : elf.Symbols(SHT_DYNSYM)) {
    if (!Defined(s) || s.bind == STB_LOCAL) continue;
    // The version's own marker symbol.
    if (s.section == SHN_ABS && s.name == s.version) continue;
    EXPECT_EQ(s.version, "QEL_1.0") << s.name;
    EXPECT_FALSE(s.hiddenVersion) << s.name;
    EXPECT_EQ(s.type, STT_FUNC) << s.name;
    EXPECT_EQ(s.visibility, STV_DEFAULT) << s.name;
    EXPECT_TRUE(rows.count(s.name)) << s.name << " is exported but has no row";
    exported.insert(s.name);
  }
  // The loop above finds exports without a row; this one finds rows without an export.
  for (const std::string& name : rows) EXPECT_TRUE(exported.count(name)) << name << " has a row but no export";
}

TEST(Exports, AHostFindsEachExportByNameAndVersion) {
  void* lib = dlopen(QEL_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const std::string& name : RowNames()) {
    EXPECT_NE(dlvsym(lib, name.c_str(), "QEL_1.0"), nullptr) << name;
  }
  // The export found by a plain name is the one of that version.
  EXPECT_EQ(dlsym(lib, "CRC16"), dlvsym(lib, "CRC16", "QEL_1.0"));
  auto crc16 = reinterpret_cast<u16 (*)(const u8*, const u32*, u16*, const u16*, u16*)>(dlsym(lib, "CRC16"));
  ASSERT_NE(crc16, nullptr);
  const u8* digits = reinterpret_cast<const u8*>("123456789");
  u32 len = 9;
  // The starting values differ from the expected results, so the checks pass only if the export
  // writes both value and status.
  u16 value = 0, fresh = 1, status = 99;
  EXPECT_EQ(crc16(digits, &len, &value, &fresh, &status), 0);
  // 0xBB3D is the well-known CRC-16/ARC check value of "123456789".
  EXPECT_EQ(value, 0xBB3D);
  EXPECT_EQ(status, 0);
  dlclose(lib);
}

TEST(Exports, InternalsStayHidden) {
  ElfFile elf(QEL_SHARED_LIB);
  ASSERT_TRUE(elf.Valid());
  void* lib = dlopen(QEL_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Everything of namespace qel that the full symbol table knows (when the
  // file keeps one) must stay out of a host's reach.
  size_t checked = 0;
  for (const Symbol& s : elf.Symbols(SHT_SYMTAB)) {
    // The Itanium C++ mangling writes a namespace as its length and name, so qel appears as
    // "3qel".
    if (!Defined(s) || s.name.find("3qel") == std::string::npos) continue;
    if (s.type != STT_FUNC && s.type != STT_OBJECT) continue;
    EXPECT_EQ(dlsym(lib, s.name.c_str()), nullptr) << s.name;
    ++checked;
  }
  // These fixed names are tried even when the file has no full symbol table and the loop above
  // checks nothing.
  for (const char* internal : {"_ZN3qel10StatusWordE", "_ZN3qel8MemAllocEj", "_ZN3qel10AlertRaiseEt"})
    EXPECT_EQ(dlsym(lib, internal), nullptr) << internal;
  for (const Symbol& s : elf.Symbols(SHT_DYNSYM))
    EXPECT_EQ(s.name.find("3qel"), std::string::npos) << s.name << " is in the dynamic symbol table";
  RecordProperty("internal symbols checked", static_cast<int>(checked));
  dlclose(lib);
}

}  // namespace
