// DER and files: the file parser (indirect nodes past 40960 octets, offsets,
// truncated and hostile files), AsnWrite, AsnSaveFile and AsnSaveContent
// through their replacement files, and indirect files that have gone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/reader.h"
#include "asn_testing.h"
#include "support/file_layer.h"

namespace qel {
namespace {

class AsnFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.made()); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The names in the directory, to see that no temporary is left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  ScratchDir dir_{"qel_asn_file_"};
};

// An OCTET STRING of n seeded octets, encoded.
Bytes OctetString(u32 n) {
  AsnTree t(AsnNewOctets(kAsnTagOctetString, SeededBytes(n, 7).data(), n));
  return Encoded(t.get());
}

TEST_F(AsnFile, ContentsPast40960OctetsStayInTheFile) {
  for (u32 n : {40960u, 40961u}) {
    const std::string name = Path("octets-" + std::to_string(n));
    const Bytes der = OctetString(n);
    PutBytes(name, der);
    AsnTree t(AsnLoadFile(name.c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->len, n);
    if (n == 40960) {
      EXPECT_EQ(t->kind, kAsnOctets);
      continue;
    }
    ASSERT_EQ(t->kind, kAsnIndirect);
    EXPECT_EQ(t->offset, 4u);  // identifier, 0x82 and two length octets before it
    EXPECT_STREQ(t->file, name.c_str());
    EXPECT_EQ(t->deleteOnFree, 0u);
    EXPECT_EQ(Encoded(t.get()), der);  // copied from the file
    // Saved whole, the file is reproduced; the content alone is tail -c +5.
    EXPECT_EQ(AsnSaveFile(Path("copy").c_str(), t.get()), der.size());
    EXPECT_EQ(FileBytes(Path("copy")), der);
    bool ok = false;
    EXPECT_EQ(AsnSaveContent(Path("content").c_str(), t.get(), &ok), n);
    EXPECT_TRUE(ok);
    EXPECT_EQ(FileContents(Path("content")), Shell("tail -c +5 '" + name + "'"));
  }
}

TEST_F(AsnFile, IndirectNodesDeepInATreeAndAtAnOffset) {
  using E = AsnEntry;
  AsnTree made(AsnBuild(kAsnTagSequence,
                        {E::Int(3), E::Own(AsnNewOctets(0x80, SeededBytes(50000, 1).data(), 50000)),
                         E::Own(AsnBuild(kAsnTagSet, {E::Own(AsnNewBits(kAsnTagBitString,
                                                                        SeededBytes(45000, 2).data(), 45000, 3))})),
                         E::Own(AsnNewOctets(0x0C, "short", 5))}));
  const Bytes der = Encoded(made.get());
  Bytes file = Hex("FFFFFFFFFF");  // no element starts at 1
  Append(file, der);
  Append(file, Text("trailing octets are not examined"));
  PutBytes(Path("f"), file);
  AsnTree t(AsnParseFile(Path("f").c_str(), 5));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kids[1]->kind, kAsnIndirect);
  EXPECT_EQ(t->kids[1]->tag, 0x80);
  EXPECT_EQ(t->kids[2]->kids[0]->kind, kAsnIndirect);  // its content counts the unused-bits octet
  EXPECT_EQ(t->kids[2]->kids[0]->len, 45001u);
  EXPECT_EQ(t->kids[3]->kind, kAsnOctets);
  EXPECT_EQ(Encoded(t.get()), der);
  u32 size = 0;
  UfFile* out = UfOpen(Path("w").c_str(), 0x208, nullptr, nullptr);
  ASSERT_TRUE(out);
  EXPECT_TRUE(AsnWrite(out, t.get(), &size));
  UfClose(out);
  EXPECT_EQ(size, der.size());
  EXPECT_EQ(FileBytes(Path("w")), der);
  // Past the end, or at a place that holds no element.
  EXPECT_FALSE(AsnTree(AsnParseFile(Path("f").c_str(), static_cast<u32>(file.size()) + 1)));
  EXPECT_FALSE(AsnTree(AsnParseFile(Path("f").c_str(), 1)));
  EXPECT_FALSE(AsnTree(AsnParseFile(Path("missing").c_str(), 0)));
}

TEST_F(AsnFile, TruncatedAndHostileFilesGiveNull) {
  const Bytes der = OctetString(41000);
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{5}, der.size() - 1}) {
    PutBytes(Path("cut"), Slice(der, 0, n));
    EXPECT_FALSE(AsnTree(AsnLoadFile(Path("cut").c_str()))) << n;
  }
  // A long OID or time never becomes an indirect node: it is refused.
  for (u8 tag : {kAsnTagOid, kAsnTagUtcTime, kAsnTagGenTime, kAsnTagBoolean, kAsnTagNull}) {
    Bytes bad{tag, 0x83, 0x01, 0x00, 0x00};
    bad.resize(bad.size() + 0x10000, 0x2A);
    PutBytes(Path("long"), bad);
    EXPECT_FALSE(AsnTree(AsnLoadFile(Path("long").c_str()))) << int{tag};
  }
  Bytes deep;
  for (int i = 0; i < 100000; ++i) Append(deep, Hex("3080"));
  PutBytes(Path("deep"), deep);
  EXPECT_FALSE(AsnTree(AsnLoadFile(Path("deep").c_str())));
  PutBytes(Path("wrap"), Hex("048501000000050102030405"));
  EXPECT_FALSE(AsnTree(AsnLoadFile(Path("wrap").c_str())));
}

TEST_F(AsnFile, EmptyContentsFromAFile) {
  // The file parser takes an empty content as none: INTEGER 0 of one octet.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"0200", "020100"}, {"0300", nullptr}, {"0400", "0400"}, {"0500", "0500"}, {"0100", nullptr},
               {"0600", "0600"},   {"1700", "1700"},  {"30800000", "3000"}};
  for (const Case& c : cases) {
    PutBytes(Path("e"), Hex(c.in));
    AsnTree t(AsnLoadFile(Path("e").c_str()));
    ASSERT_EQ(t != nullptr, c.out != nullptr) << c.in;
    if (t) {
      EXPECT_EQ(ToHex(Encoded(t.get())), c.out);
    }
  }
}

TEST_F(AsnFile, SaveOntoTheFileTheTreeWasParsedFrom) {
  using E = AsnEntry;
  AsnTree made(AsnBuild(kAsnTagSequence, {E::Int(1), E::Own(AsnNewOctets(kAsnTagOctetString,
                                                                          SeededBytes(60000, 3).data(), 60000))}));
  PutBytes(Path("same"), Encoded(made.get()));
  AsnTree t(AsnLoadFile(Path("same").c_str()));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->kids[1]->kind, kAsnIndirect);
  // Change the tree in front of the indirect content, so every offset moves.
  AsnFree(t->kids[0]);
  t->kids[0] = AsnNewOctets(kAsnTagOctetString, "a longer first element", 22);
  AsnTree want(AsnBuild(kAsnTagSequence, {E::Own(AsnNewOctets(kAsnTagOctetString, "a longer first element", 22)),
                                          E::Own(AsnNewOctets(kAsnTagOctetString, SeededBytes(60000, 3).data(),
                                                              60000))}));
  const Bytes expected = Encoded(want.get());
  EXPECT_EQ(AsnSaveFile(Path("same").c_str(), t.get()), expected.size());
  t.reset();
  EXPECT_EQ(FileBytes(Path("same")), expected);
  EXPECT_EQ(Names(), std::vector<std::string>{"same"});
  struct stat st;
  ASSERT_EQ(stat(Path("same").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The content saved onto the file it is read from.
  AsnTree again(AsnLoadFile(Path("same").c_str()));
  bool ok = false;
  EXPECT_EQ(AsnSaveContent(Path("same").c_str(), again->kids[1], &ok), 60000u);
  EXPECT_TRUE(ok);
  again.reset();
  EXPECT_EQ(FileBytes(Path("same")), SeededBytes(60000, 3));
}

TEST_F(AsnFile, FailedWritesLeaveTheOldFileWhole) {
  const Bytes der = OctetString(50000);
  PutBytes(Path("src"), der);
  AsnTree t(AsnLoadFile(Path("src").c_str()));
  ASSERT_EQ(t->kind, kAsnIndirect);
  PutFile(Path("target"), "old contents");
  ASSERT_EQ(unlink(Path("src").c_str()), 0);  // the indirect content has gone
  EXPECT_EQ(AsnSaveFile(Path("target").c_str(), t.get()), 0u);
  bool ok = true;
  EXPECT_EQ(AsnSaveContent(Path("target").c_str(), t.get(), &ok), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(FileContents(Path("target")), "old contents");
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});  // no temporary left
  u32 size = 1;
  EXPECT_EQ(AsnEncode(t.get(), &size), nullptr);
  AsnReaderPtr r(AsnOpenReader(t.get()));
  u8 buf[100];
  EXPECT_EQ(AsnRead(r.get(), buf, sizeof buf), 0u);
  EXPECT_TRUE(AsnReaderFailed(r.get()));
  EXPECT_FALSE(AsnReaderAtEnd(r.get()));

  // A file that has become shorter than the node says fails the same way.
  PutBytes(Path("src"), Slice(der, 0, der.size() - 1));
  EXPECT_EQ(AsnSaveFile(Path("target").c_str(), t.get()), 0u);
  AsnReaderPtr shortReader(AsnOpenReader(t.get()));
  u32 total = 0;
  for (u32 n; (n = AsnRead(shortReader.get(), buf, sizeof buf)) > 0;) total += n;
  EXPECT_TRUE(AsnReaderFailed(shortReader.get()));
  EXPECT_LT(total, 50000u);
  // A directory that cannot be written to.
  EXPECT_EQ(AsnSaveFile(Path("no/such/dir").c_str(), t.get()), 0u);
  EXPECT_EQ(FileContents(Path("target")), "old contents");
}

TEST_F(AsnFile, DeleteOnFreeRemovesTheFile) {
  PutFile(Path("temp"), "x");
  AsnFree(AsnNewIndirect(kAsnTagOctetString, Path("temp").c_str(), nullptr, 0, 1, 1));
  EXPECT_FALSE(UfExists(Path("temp").c_str()));
  PutFile(Path("kept"), "x");
  AsnFree(AsnNewIndirect(kAsnTagOctetString, Path("kept").c_str(), nullptr, 0, 1, 0));
  EXPECT_TRUE(UfExists(Path("kept").c_str()));
  // The offset of a node made from an open stream is its read position.
  UfFile* f = UfOpen(Path("kept").c_str(), 0x101, nullptr, nullptr);
  u8 c;
  UfRead(f, &c, 1);
  AsnTree n(AsnNewIndirect(kAsnTagOctetString, Path("kept").c_str(), f, 99, 0, 0));
  UfClose(f);
  EXPECT_EQ(n->offset, 1u);
}

}  // namespace
}  // namespace qel
