// Feeds the input as a text import file into an archive with a field of
// every type (C shorter and longer than a column, N, D, B shorter and
// longer than a column), through its unique index for inputs of even
// length. Every record the import appended must read back and verify, the
// archive must open again, and its text export must be lines of 78
// characters.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel.h"
#include "support/alerts.h"
#include "support/handles.h"

namespace {

std::string& Dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/qeldbimportfuzzXXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

void Write(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

u16 Run(const std::string& text) {
  const u32 n = static_cast<u32>(text.size());
  u16 status = 0;
  return DB(text.c_str(), &n, &status);
}

std::string Quoted(const char* name) { return "\"" + Dir() + "/" + name + "\""; }

std::vector<u8> ReadAll(const std::string& path) {
  std::vector<u8> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<u8>(c));
  std::fclose(f);
  return bytes;
}

// The archive and its index, made once; put back as they were made before
// every input.
void Prepare() {
  static std::vector<u8> archive, index;
  if (archive.empty()) {
    const char definition[] =
        "NAME,C,12\nNOTE,C,70\nAMOUNT,N,8,2\nWHEN,D\nTAG,B,3\nBLOB,B,40\n";
    Write(Dir() + "/def.txt", definition, sizeof definition - 1);
    if (Run("creadb -dbname " + Quoted("every.db") + " -config " + Quoted("def.txt") + " -o") != 0) std::abort();
    if (Run("creaix -dbname " + Quoted("every.db") + " -ixname " + Quoted("every.ix") +
            " -dup 0 -keydef \"upper(NAME)\" -o") != 0)
      std::abort();
    archive = ReadAll(Dir() + "/every.db");
    index = ReadAll(Dir() + "/every.ix");
  }
  Write(Dir() + "/every.db", archive.data(), archive.size());
  Write(Dir() + "/every.ix", index.data(), index.size());
  std::remove((Dir() + "/out.txt").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  Prepare();
  Write(Dir() + "/in.txt", data, size);
  std::string text = "impdb -dbname " + Quoted("every.db") + " -impname " + Quoted("in.txt") + " -mode 1";
  if (size % 2 == 0) text += " -ixname " + Quoted("every.ix");
  Run(text);

  const std::string db = Dir() + "/every.db";
  const u16 length = static_cast<u16>(db.size());
  u32 h = 0, records = 0;
  u16 status = 0;
  if (OPENDB(&h, db.c_str(), &length, &status) != 0) std::abort();
  RECCOUNT(&h, &records, &status);
  for (u32 n = 1; n <= records; ++n)
    if (GETREC(&h, &n, &status) != 0) std::abort();
  qel::StatusWord = 0;
  if (CLOSEDB(&h, &status) != 0) std::abort();

  if (Run("expdb -dbname " + Quoted("every.db") + " -expname " + Quoted("out.txt") + " -mode 1") != 0) std::abort();
  FILE* f = std::fopen((Dir() + "/out.txt").c_str(), "rb");
  if (!f) std::abort();
  std::vector<char> line(256);
  while (std::fgets(line.data(), static_cast<int>(line.size()), f))
    if (std::strlen(line.data()) != 79 || line[78] != '\n') std::abort();
  std::fclose(f);
  qel::ResetHandlesForTests();
  return 0;
}
