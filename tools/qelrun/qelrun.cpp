// qelrun: a thin host that loads libqel and runs one export.
//
//   qelrun [-l LIB] MACRO 'command text'    one macro call, e.g.
//                                           qelrun CSYM 'deacbc -fin a -fout b ...'
//   qelrun [-l LIB] MACRO WORD [WORD...]    the same with the words joined
//   qelrun [-l LIB] CRC16|FCS16|FCS32 FILE  the check value of a file
//   qelrun [-l LIB] DEAECB|DEACBC ...       encipher or decipher a file
//   qelrun [-h | --help]                    what this build holds
//
// A macro call prints the title, the macro's result and its alert text
// ("RISULTATO = (n) TEXT"); with no command text, or with -h, it prints the
// help instead, and -s makes it silent. The exit status is 0 for a result
// of 0 and for help shown, else 1.
//
// The help of a macro comes from the registry of the static archive: the
// sub-command tables that the macro parses its command text with. A macro
// that the registry does not hold is never called.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qel.h"
#include "macros/registry.h"
#include "support/macro_frame.h"

namespace {

void* library = nullptr;

template <class F>
F Lookup(const char* name) {
  void* sym = dlsym(library, name);
  if (!sym) {
    std::fprintf(stderr, "qelrun: %s is not exported by the library\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(sym);
}

bool ReadFile(const char* name, std::vector<u8>& data) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool WriteFile(const char* name, const std::vector<u8>& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

bool HexBytes(const char* text, u8* out, size_t n) {
  if (std::strlen(text) != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    if (std::sscanf(text + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<u8>(v);
  }
  return true;
}

// The usage on standard error: a name qelrun does not know.
int Usage() {
  std::fprintf(stderr, "usage: qelrun [-l LIB] MACRO 'command text' | CRC16|FCS16|FCS32 FILE | DEAECB|DEACBC ...\n"
                       "       qelrun --help lists what this build holds\n");
  return 2;
}

// The help: the macros of this build and the file commands, one line each.
int Help() {
  std::printf("usage: qelrun [-l LIB] NAME ARGUMENTS...\n\nmacro commands (qelrun MACRO lists its sub-commands):\n");
  for (const qel::MacroEntry* e = qel::MacroTable; e->name; ++e)
    if (e->commands)
      std::printf("  %-36s %s\n", (std::string(e->name) + " 'command text'").c_str(), qel::MacroPurpose(*e));
  std::printf(
      "\nfile commands:\n"
      "  %-36s %s\n  %-36s %s\n  %-36s %s\n  %-36s %s\n  %-36s %s\n"
      "\nMODE is 0 to encipher, 1 to decipher; the enciphered file carries 1 to 8\n"
      "bytes of padding (PKCS #5). -l LIB loads another build of the library.\n",
      "CRC16 FILE", "CRC-16 of the file", "FCS16 FILE", "FCS-16 of the file", "FCS32 FILE", "FCS-32 of the file",
      "DEAECB MODE KEYHEX IN OUT", "the file through DES in ECB mode", "DEACBC MODE KEYHEX IVHEX IN OUT",
      "the file through DES in CBC mode");
  return 0;
}

int Report(const char* name, u16 result) {
  std::printf("%s: result %u\n", name, result);
  return result == 0 ? 0 : 1;
}

int CheckValue(const std::string& name, const char* file) {
  std::vector<u8> data;
  if (!ReadFile(file, data)) return std::fprintf(stderr, "qelrun: cannot read %s\n", file), 1;
  u32 len = static_cast<u32>(data.size());
  u16 fresh = 1, status = 0;
  if (name == "FCS32") {
    u32 value = 0;
    auto fn = Lookup<u16(QELCALL*)(const u8*, const u32*, u32*, const u16*, u16*)>("FCS32");
    fn(data.data(), &len, &value, &fresh, &status);
    if (status == 0) std::printf("%08X\n", value);
  } else {
    u16 value = 0;
    auto fn = Lookup<u16(QELCALL*)(const u8*, const u32*, u16*, const u16*, u16*)>(name.c_str());
    fn(data.data(), &len, &value, &fresh, &status);
    if (status == 0) std::printf("%04X\n", value);
  }
  return Report(name.c_str(), status);
}

int DesFile(const std::string& name, int argc, char** argv) {
  bool cbc = name == "DEACBC";
  if (argc != (cbc ? 5 : 4)) return Usage();
  u16 mode = static_cast<u16>(std::atoi(argv[0]));
  u8 key[8], iv[8] = {0};
  if (!HexBytes(argv[1], key, 8) || (cbc && !HexBytes(argv[2], iv, 8)))
    return std::fprintf(stderr, "qelrun: keys and IVs are 16 hex digits\n"), 2;
  const char* inName = argv[cbc ? 3 : 2];
  const char* outName = argv[cbc ? 4 : 3];
  std::vector<u8> in;
  if (!ReadFile(inName, in)) return std::fprintf(stderr, "qelrun: cannot read %s\n", inName), 1;
  // The DES exports take whole blocks: a file is padded to the next multiple
  // of 8 when enciphered (n bytes of value n, 1 to 8, as PKCS #5) and the
  // padding is checked and dropped when deciphered.
  if (mode == 0) in.insert(in.end(), 8 - in.size() % 8, static_cast<u8>(8 - in.size() % 8));
  std::vector<u8> out(in.size());
  u32 len = static_cast<u32>(in.size());
  u16 newkey = 1, status = 0;
  if (cbc) {
    auto fn = Lookup<u16(QELCALL*)(const u8*, u8*, const u32*, const u16*, const u8*, const u8*, const u16*, u16*)>(
        "DEACBC");
    fn(in.data(), out.data(), &len, &newkey, key, iv, &mode, &status);
  } else {
    auto fn = Lookup<u16(QELCALL*)(const u8*, u8*, const u32*, const u16*, const u8*, const u16*, u16*)>("DEAECB");
    fn(in.data(), out.data(), &len, &newkey, key, &mode, &status);
  }
  if (status == 0 && mode == 1) {
    u8 pad = out.back();
    bool ok = pad >= 1 && pad <= 8;
    for (size_t i = 0; ok && i < pad; ++i) ok = out[out.size() - 1 - i] == pad;
    if (!ok) return std::fprintf(stderr, "qelrun: %s: bad padding (wrong key or IV?)\n", inName), 1;
    out.resize(out.size() - pad);
  }
  if (status == 0 && !WriteFile(outName, out))
    return std::fprintf(stderr, "qelrun: cannot write %s\n", outName), 1;
  return Report(name.c_str(), status);
}

// Every other name is a macro: its command text goes through the
// library's command-line front end, with the help made from its registry row.
int Macro(const std::string& name, int argc, char** argv) {
  const qel::MacroEntry* entry = qel::MacroFind(name.c_str());
  if (!entry) return Usage();
  if (!entry->commands) {
    std::fprintf(stderr, "qelrun: %s has no descriptor in this build\n", name.c_str());
    return 2;
  }
  void* sym = dlsym(library, name.c_str());
  if (!sym) {
    std::fprintf(stderr, "qelrun: %s is not exported by the library\n", name.c_str());
    return 2;
  }
  const std::string title = name + " - " + qel::MacroPurpose(*entry);
  const qel::FrontDesc desc = qel::MacroFront(*entry, reinterpret_cast<qel::MacroExport>(sym), title.c_str());
  u16 result;
  if (argc == 1) {
    result = qel::MacroCall(argv[0], &desc);
  } else {
    // Words as a shell splits them: joined again, quoting those that need it.
    std::vector<const char*> words = {name.c_str()};
    for (int k = 0; k < argc; ++k) words.push_back(argv[k]);
    result = qel::MacroMain(static_cast<int>(words.size()), words.data(), &desc);
  }
  return result == 0 ? 0 : 1;
}

// The library beside this program: in the build tree libqel.so sits next
// to qelrun; in an installed tree it is lib/libqel.so.1 next to bin/. Failing
// both, the dynamic loader's own search finds it.
std::string DefaultLibrary() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);
    for (const char* candidate : {"libqel.so", "../lib/libqel.so.1"})
      if (access((dir + candidate).c_str(), R_OK) == 0) return dir + candidate;
  }
  return "libqel.so.1";
}

}  // namespace

int main(int argc, char** argv) {
  std::string defaultLib = DefaultLibrary();
  const char* lib = defaultLib.c_str();
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "-l") == 0) lib = argv[i + 1], i += 2;
  if (i >= argc || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return Help();
  library = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::fprintf(stderr, "qelrun: %s\n", dlerror()), 2;
  std::string name = argv[i++];
  if (name == "CRC16" || name == "FCS16" || name == "FCS32") {
    if (i + 1 != argc) return Usage();
    return CheckValue(name, argv[i]);
  }
  if (name == "DEAECB" || name == "DEACBC") return DesFile(name, argc - i, argv + i);
  return Macro(name, argc - i, argv + i);
}
