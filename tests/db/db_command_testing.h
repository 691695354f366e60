// What the tests of the DB command share: archives filled through the
// exports, a model of an archive read from its file by the oracle's reader
// (the values of every field decoded here, N numbers by the packed form's
// own rule), the command run through DB or through its single export, and
// the files of a directory compared byte for byte.
#pragma once

#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_oracle.h"
#include "index_oracle.h"
#include "support/macro_frame.h"
#include "testing.h"

namespace dbtest {

// A number as the tests write it: shortest round-trip form, no locale.
inline std::string NumberText(double x) {
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, r.ptr);
}
inline double ParseNumber(const std::string& text) {
  double x = 0;
  std::from_chars(text.data(), text.data() + text.size(), x);
  return x;
}

// The packed N form read back: eight 0xFF are 0; else the digits of the
// mantissa are H + 50000000 and L after "0.", scaled by 2^e.
inline double UnpackNumber(const u8* b) {
  bool zero = true;
  for (int i = 0; i < 8; ++i) zero = zero && b[i] == 0xFF;
  if (zero) return 0.0;
  int e = (b[0] & 0x7F) * 8 + (b[1] >> 5);
  if (b[0] & 0x80) e = -e;
  const u32 L = static_cast<u32>((b[1] & 0x1F) << 22 | b[2] << 14 | b[3] << 6 | b[4] >> 2);
  const u32 H = static_cast<u32>((b[4] & 3) << 24 | b[5] << 16 | b[6] << 8 | b[7]) + 50000000u;
  char text[32];
  std::snprintf(text, sizeof text, "0.%08u%08u", H, L);
  return std::ldexp(ParseNumber(text), e);
}

inline std::string HexOf(const u8* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// One record of an archive file: its flag and its values as texts (C and D
// their bytes, N the number's shortest form, B upper-case hexadecimal).
struct ModelRecord {
  u32 number;
  bool deleted;
  Bytes fields;  // bytes 8 to the end
  std::vector<std::string> values;
};

struct Model {
  Archive header;
  std::vector<ModelRecord> records;

  std::vector<ModelRecord> Active() const {
    std::vector<ModelRecord> out;
    for (const ModelRecord& r : records)
      if (!r.deleted) out.push_back(r);
    return out;
  }
  const ModelRecord& Record(u32 n) const { return records.at(n - 1); }
  std::vector<std::vector<std::string>> ActiveValues() const {
    std::vector<std::vector<std::string>> out;
    for (const ModelRecord& r : Active()) out.push_back(r.values);
    return out;
  }
};

inline std::string ValueText(const Field& f, const u8* p) {
  switch (f.type) {
    case 1: return NumberText(UnpackNumber(p));
    case 2: return HexOf(p, f.size);
    default: return std::string(reinterpret_cast<const char*>(p), f.size);
  }
}

inline Model ReadModel(const std::string& path) {
  Model m;
  const Bytes file = ReadFile(path);
  EXPECT_FALSE(file.empty()) << path;
  if (file.empty()) return m;
  m.header = Parse(file);
  EXPECT_TRUE(m.header.headerCrcOk) << path;
  for (u32 n = 1; n <= m.header.records; ++n) {
    const Bytes r = RecordOf(file, m.header, n);
    EXPECT_TRUE(RecordOk(r)) << path << " record " << n;
    ModelRecord rec{n, (r[6] & 0x80) != 0, Bytes(r.begin() + 8, r.end()), {}};
    size_t at = 8;
    for (const Field& f : m.header.fields) {
      rec.values.push_back(ValueText(f, &r[at]));
      at += f.size;
    }
    m.records.push_back(rec);
  }
  return m;
}

// A field of a test archive and the definition line it comes from.
struct FieldDef {
  std::string name;
  char type;  // C N B D
  u32 size;   // C and B
  u32 decimals;
};
inline std::string Definition(const std::vector<FieldDef>& fields) {
  std::string text;
  for (const FieldDef& f : fields)
    text += f.name + "," + f.type + "," + std::to_string(f.size) + "," + std::to_string(f.decimals) + "\n";
  return text;
}

// The tests of the command: archives made and filled through the exports,
// the command run by DB or by its own export.
class DbCommandTest : public DbTest {
 protected:
  // A new archive of `fields` holding `rows` (one text per field: C and D as
  // written, blank-padded; N a number; B hexadecimal digits), then the
  // records of `deleted` deleted.
  void MakeArchive(const std::string& name, const std::vector<FieldDef>& fields,
                   const std::vector<std::vector<std::string>>& rows, const std::set<u32>& deleted = {}) {
    ASSERT_EQ(Create(name, Definition(fields)), 0);
    u32 db = 0;
    ASSERT_EQ(Open(name, &db), 0);
    u16 st = 0;
    for (const auto& row : rows) {
      ASSERT_EQ(INITREC(&db, &st), 0);
      for (size_t i = 0; i < fields.size() && i < row.size(); ++i) {
        const FieldDef& f = fields[i];
        u16 n = static_cast<u16>(i + 1);
        std::string v = row[i];
        if (f.type == 'N') {
          const double x = ParseNumber(v);
          ASSERT_EQ(PUTFLD(&db, &n, nullptr, &x, &st), 0) << v;
        } else if (f.type == 'B') {
          Bytes b = qel::Hex(v);
          b.resize(f.size);
          ASSERT_EQ(PUTFLD(&db, &n, b.data(), nullptr, &st), 0);
        } else {
          v.resize(f.type == 'D' ? 19 : f.size, ' ');
          ASSERT_EQ(PUTFLD(&db, &n, v.data(), nullptr, &st), 0) << v;
        }
      }
      ASSERT_EQ(ADDREC(&db, &st), 0);
    }
    for (u32 n : deleted) ASSERT_EQ(DELREC(&db, &n, &st), 0);
    ASSERT_EQ(Close(&db), 0);
  }

  // An index of an archive through the export.
  u16 MakeIndex(const std::string& archive, const std::string& index, const std::string& key, bool duplicates) {
    u32 db = 0;
    EXPECT_EQ(Open(archive, &db), 0);
    std::string path = Path(index);
    u16 n = static_cast<u16>(path.size()), d = duplicates ? 1 : 0, k = static_cast<u16>(key.size()), st = 0;
    const u16 r = CREANDX(&db, path.c_str(), &n, &d, key.c_str(), &k, &st);
    Close(&db);
    return r;
  }
  // Every record's key into an index (active ones only).
  u16 Reindex(const std::string& archive, const std::string& index) {
    u32 db = 0, ndx = 0;
    EXPECT_EQ(Open(archive, &db), 0);
    std::string path = Path(index);
    u16 n = static_cast<u16>(path.size()), st = 0;
    EXPECT_EQ(OPENNDX(&db, &ndx, path.c_str(), &n, &st), 0);
    const u16 r = REINDEX(&db, &ndx, &st);
    CLOSENDX(&db, &ndx, &st);
    Close(&db);
    return r;
  }

  // The command through DB, the text after the sub-command word.
  u16 Db(const std::string& text) {
    const u32 n = static_cast<u32>(text.size());
    u16 status = 0xFFFF;
    const u16 r = DB(text.c_str(), &n, &status);
    EXPECT_EQ(r, status) << text;
    return r;
  }
  // The same through the single export of the sub-command word.
  u16 Single(const std::string& text) {
    const size_t blank = text.find(' ');
    const std::string word = text.substr(0, blank), rest = blank == std::string::npos ? "" : text.substr(blank + 1);
    using Export = u16(QELCALL*)(const char*, const u32*, u16*);
    static const std::map<std::string, Export> exports = {
        {"creadb", CREADB}, {"creaix", CREAIX},   {"cpydb", CPYDB},     {"cpydbix", CPYDBIX}, {"expdb", EXPDB},
        {"impdb", IMPDB},   {"seek", SEEK},       {"seekix", SEEKIX},   {"deleter", DELETER}, {"recallr", RECALLR},
        {"pack", PACK},     {"dispstru", DISPSTRU}, {"report", REPORT}, {"rebuild", REBUILD},
    };
    auto it = exports.find(word);
    EXPECT_NE(it, exports.end()) << word;
    if (it == exports.end()) return 0xFFFF;
    const u32 n = static_cast<u32>(rest.size());
    u16 status = 0xFFFF;
    const u16 r = it->second(rest.c_str(), &n, &status);
    EXPECT_EQ(r, status) << text;
    return r;
  }
  // A file name of the directory, quoted for a command text.
  std::string Q(const std::string& name) const { return "\"" + Path(name) + "\""; }

  std::string ReadText(const std::string& name) const {
    const Bytes b = Read(name);
    return std::string(b.begin(), b.end());
  }
};

// While it lives, the process runs under a locale whose decimal mark is a
// comma (scripts/deps.sh makes it_IT.UTF-8): what the library reads and
// writes of numbers must not change.
class DecimalComma {
 public:
  DecimalComma() {
    if (const char* now = std::setlocale(LC_ALL, nullptr)) saved_ = now;
    made_ = std::setlocale(LC_ALL, "it_IT.UTF-8") != nullptr;
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    made_ = made_ && std::string(probe) == "1,5";
    EXPECT_TRUE(made_) << "no decimal-comma locale: scripts/deps.sh makes it_IT.UTF-8";
  }
  ~DecimalComma() { std::setlocale(LC_ALL, saved_.c_str()); }
  DecimalComma(const DecimalComma&) = delete;
  DecimalComma& operator=(const DecimalComma&) = delete;
  bool made() const { return made_; }

 private:
  std::string saved_ = "C";
  bool made_ = false;
};

// The lines of a text (without their line feeds).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace dbtest
