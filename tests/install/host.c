/* A host built against an installed libqel: the check value and the MD5
 * digest of "123456789", each against its published value. With DLOPEN
 * defined it loads the library by name at run time instead, as qelrun does. */
#include <stdio.h>
#include <string.h>

#include <qel.h>

#ifdef DLOPEN
#include <dlfcn.h>
typedef u16 (*Fcs32Fn)(const u8*, const u32*, u32*, const u16*, u16*);
typedef u16 (*Md5Fn)(const u8*, const u32*, const u16*, const u16*, u8*, u16*);
#endif

int main(int argc, char** argv) {
  static const u8 text[] = "123456789";
  static const u8 md5[16] = {0x25, 0xf9, 0xe7, 0x94, 0x32, 0x3b, 0x45, 0x38,
                             0x85, 0xf5, 0x18, 0x1f, 0x1b, 0x62, 0x4d, 0x0b};
  u32 len = 9, crc = 0;
  u16 one = 1, status = 0;
  u8 digest[16];
#ifdef DLOPEN
  void* lib = dlopen(argc > 1 ? argv[1] : "libqel.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fprintf(stderr, "host: %s\n", dlerror()), 1;
  Fcs32Fn fcs32 = (Fcs32Fn)dlsym(lib, "FCS32");
  Md5Fn md5fn = (Md5Fn)dlsym(lib, "MD5");
  if (!fcs32 || !md5fn) return fprintf(stderr, "host: exports missing\n"), 1;
#else
  (void)argc, (void)argv;
#define fcs32 FCS32
#define md5fn MD5
#endif
  if (fcs32(text, &len, &crc, &one, &status) || crc != 0xCBF43926u)
    return fprintf(stderr, "host: FCS32 gave %u, %08X\n", status, (unsigned)crc), 1;
  if (md5fn(text, &len, &one, &one, digest, &status) || memcmp(digest, md5, 16) != 0)
    return fprintf(stderr, "host: MD5 gave %u or a wrong digest\n", status), 1;
  puts("host: FCS32 and MD5 correct");
  return 0;
}
