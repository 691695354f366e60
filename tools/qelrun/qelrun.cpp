// qelrun: a thin host that loads libqel and runs one export.
//
//   qelrun [-l LIB] MACRO 'command text'    one macro call, e.g.
//                                           qelrun CSYM 'deacbc -fin a -fout b ...'
//   qelrun [-l LIB] MACRO WORD [WORD...]    the same with the words joined
//   qelrun [-l LIB] CRC16|FCS16|FCS32 FILE  the check value of a file
//   qelrun [-l LIB] DEAECB|DEACBC ...       encipher or decipher a file
//
// A macro call prints the title, the macro's result and its alert text
// ("RISULTATO = (n) TEXT"); with no command text, or with -h, it prints the
// help instead, and -s makes it silent. The exit status is 0 for a result
// of 0, else 1.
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

int Usage() {
  std::fprintf(stderr,
               "usage: qelrun [-l LIB] EXPORT ARGS...\n"
               "  qelrun MACRO 'command text'   (a macro export: TA, CSYM, HASH, ...)\n"
               "  qelrun CRC16|FCS16|FCS32 FILE\n"
               "  qelrun DEAECB|DEACBC MODE KEYHEX [IVHEX] IN OUT   (MODE 0 encipher, 1 decipher;\n"
               "      the enciphered file carries 1 to 8 bytes of padding)\n");
  return 2;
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

// Every other export name is a macro: its command text goes through the
// library's command-line front end.
int Macro(const std::string& name, int argc, char** argv) {
  // Only the macro exports take a command text; any other export would be
  // called with arguments of the wrong kinds.
  static const char* const kMacros[] = {
      "TA",      "ARKA",    "CSYM",    "HASH",    "X509REQ", "X509CRT", "X509CRL", "ASN1",    "X509RSA",
      "DHPIN",   "CASYM",   "PADFILE", "ISO9796", "P7DATA",  "P7DIGST", "P7ENCRY", "P7ENVLP", "P7SIGND",
      "P7SIENV", "DB",      "CREADB",  "CREAIX",  "CPYDB",   "CPYDBIX", "EXPDB",   "IMPDB",   "SEEK",
      "SEEKIX",  "DELETER", "RECALLR", "PACK",    "DISPSTRU", "REPORT", "REBUILD"};
  bool known = false;
  for (const char* macro : kMacros) known = known || name == macro;
  if (!known) return Usage();
  void* sym = dlsym(library, name.c_str());
  if (!sym) {
    std::fprintf(stderr, "qelrun: %s is not exported by the library\n", name.c_str());
    return Usage();
  }
  const std::string title = "qelrun " + name + " - comando macro della libreria";
  const qel::FrontDesc desc = {name.c_str(), title.c_str(), reinterpret_cast<qel::MacroExport>(sym), nullptr};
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
  if (i >= argc) return Usage();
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
