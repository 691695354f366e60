// The B-tree through the index exports, against a sorted model of each
// index and the page walker of index_oracle.h: random insertions and
// deletions in phases, the walks, the searches, the shapes the algorithms
// give (splits, root growth and collapse, the free list), deep trees, the
// cache under pressure from several indexes, and damaged pages.
#include <random>

#include "index_oracle.h"
#include "support/handles.h"

namespace {

using namespace dbtest;

constexpr u16 kName = 1, kAmount = 2, kCode = 3;

class BTree : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    ASSERT_EQ(Create("t.db", "NAME, C, 200\nAMOUNT, N\nCODE, C, 4\n"), 0);
    ASSERT_EQ(Open("t.db", &db_), 0);
  }
  void TearDown() override {
    for (u32& ndx : handles_)
      if (ndx) CloseIndex(&db_, &ndx);
    if (db_) Close(&db_);
    IndexTest::TearDown();
  }
  u32 Records() {
    u32 n = 0;
    RECCOUNT(&db_, &n, &status_);
    return n;
  }
  // Fills the record buffer.
  void Fill(const std::string& name, double amount, const std::string& code = "") {
    std::string n = name, c = code;
    n.resize(200, ' ');
    c.resize(4, ' ');
    u16 s;
    ASSERT_EQ(INITREC(&db_, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &kName, n.data(), nullptr, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &kAmount, nullptr, &amount, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &kCode, c.data(), nullptr, &s), 0);
  }
  // The key of the record buffer as the model sees it.
  Bytes ModelKey(KeyKind kind) {
    if (kind == KeyKind::kDouble) {
      double x = 0;
      GETFLD(&db_, &kAmount, nullptr, &x, &status_);
      return DoubleKey(x);
    }
    char name[200];
    GETFLD(&db_, &kName, name, nullptr, &status_);
    size_t n = 200;
    while (n && name[n - 1] == ' ') --n;
    return IndexModel::Cut(Bytes(name, name + n));
  }
  Bytes KeyOfRecord(KeyKind kind, u32 record) {
    EXPECT_EQ(GETREC(&db_, &record, &status_), 0);
    return ModelKey(kind);
  }
  u16 Depth(const std::string& name) { return ParseIndexHeader(Read(name)).depth; }

  // Positions the index on the first entry in order of (key of record,
  // record) and deletes it; the result of DELKEY.
  u16 DeleteEntry(u32* ndx, u32 record) {
    u16 mode = 0;
    EXPECT_EQ(GETREC(&db_, &record, &status_), 0);
    u16 r = FINDKEY(&db_, ndx, &mode, &status_);
    while (r == 0 && CurrentRecord(&db_, ndx) != record) r = FINDKEY(&db_, ndx, &mode, &status_);
    EXPECT_EQ(r, 0) << "record " << record;
    return DELKEY(&db_, ndx, &status_);
  }

  // Every check of an index against its model: the key count, both walks,
  // the records of sampled keys, the keys after absent ones, and then the
  // file itself, closed, walked page by page and opened again.
  void CheckIndex(u32* ndx, const std::string& file, const IndexModel& model, std::mt19937& rng) {
    u32 count = 0;
    ASSERT_EQ(KEYCOUNT(&db_, ndx, &count, &status_), 0);
    EXPECT_EQ(count, model.size());
    const std::vector<u32> expected = model.Records();
    EXPECT_EQ(Walk(&db_, ndx, true), expected);
    EXPECT_EQ(Walk(&db_, ndx, false), expected);
    for (int i = 0; i < 40 && model.size(); ++i) {
      const IndexKey& k = model.keys()[rng() % model.size()];
      u32 record = k.record;
      ASSERT_EQ(GETREC(&db_, &record, &status_), 0);
      std::vector<u32> got;
      u16 mode = 0;
      while (FINDKEY(&db_, ndx, &mode, &status_) == 0) {
        EXPECT_EQ(mode, 1);
        got.push_back(CurrentRecord(&db_, ndx));
      }
      EXPECT_EQ(status_, 124);
      EXPECT_EQ(mode, 0);
      EXPECT_EQ(got, model.RecordsOf(k.key));
    }
    for (int i = 0; i < 40; ++i) {
      Probe(model.kind(), rng);
      const Bytes key = ModelKey(model.kind());
      if (model.Contains(key)) continue;
      const IndexKey* next = model.NotBelow(key);
      const u16 r = FINDKYNE(&db_, ndx, &status_);
      if (!next) {
        EXPECT_EQ(r, 124);
      } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(CurrentRecord(&db_, ndx), next->record);
      }
    }
    ASSERT_EQ(CloseIndex(&db_, ndx), 0);
    const WalkReport walk = WalkIndex(Read(file), model.kind());
    EXPECT_EQ(walk.fault, "");
    EXPECT_EQ(walk.keys, model.keys());
    EXPECT_EQ(walk.header.activeKeys, model.size());
    ASSERT_EQ(OpenIndex(&db_, ndx, file), 0);
    EXPECT_EQ(Walk(&db_, ndx, true), expected);
  }

  // A random name: 1 to 200 bytes of 0x01-0xFF, most short, some long.
  std::string RandomName(std::mt19937& rng) {
    const u32 length = rng() % 4 == 0 ? 100 + rng() % 101 : 1 + rng() % 24;
    std::string name(length, ' ');
    for (char& c : name) c = static_cast<char>(1 + rng() % 255);
    return name;
  }
  void Probe(KeyKind kind, std::mt19937& rng) {
    if (kind == KeyKind::kDouble) Fill("", (rng() % 3200) * 0.25 + 0.125);
    else Fill(RandomName(rng), 1);
  }

  u32 db_ = 0;
  u32 handles_[3] = {0, 0, 0};  // the indexes a test opened; closed at its end
};

struct ModelCase {
  const char* name;
  KeyKind kind;
  bool duplicates;
};

class BTreeModel : public BTree, public ::testing::WithParamInterface<ModelCase> {};

// Tens of thousands of random ADDKREC, ADDKEY and DELKEY in phases that grow
// the tree, mix, shrink it and grow it again.
TEST_P(BTreeModel, RandomChangesAgainstTheModel) {
  const ModelCase& c = GetParam();
  std::mt19937 rng(0xB7EE + static_cast<u32>(c.kind) * 2 + c.duplicates);
  ASSERT_EQ(MakeIndex(&db_, "m.ndx", c.kind == KeyKind::kString ? "rtrim(NAME)" : "AMOUNT", c.duplicates), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "m.ndx"), 0);
  IndexModel model(c.kind, c.duplicates);
  std::vector<std::string> names;  // of every record, by record number - 1
  std::vector<double> amounts;
  struct Phase {
    int ops;
    int addRecord, addKey;  // percentages; the rest deletes
  } phases[] = {{4000, 80, 10}, {3000, 40, 20}, {4000, 5, 5}, {3000, 60, 20}};
  for (const Phase& phase : phases) {
    for (int op = 0; op < phase.ops; ++op) {
      const u32 pick = rng() % 100;
      if (pick < static_cast<u32>(phase.addRecord) || names.empty()) {
        // A new record: often the key of one already there, or one that
        // differs from it only past the 128 bytes a key keeps.
        std::string name = RandomName(rng);
        // Numbers: few values with duplicates, many without.
        double amount = c.duplicates ? (rng() % 800) * 0.25 : (rng() % 1000000) * 0.125;
        if (!names.empty() && rng() % 3 == 0) {
          const size_t from = rng() % names.size();
          name = names[from];
          amount = amounts[from];
          if (name.size() > 130) name[129 + rng() % (name.size() - 129)] = static_cast<char>(1 + rng() % 255);
        }
        Fill(name, amount);
        const Bytes key = ModelKey(c.kind);
        const u32 before = Records();
        const bool refused = !c.duplicates && model.Contains(key);
        const u16 r = ADDKREC(&db_, &ndx, &status_);
        if (refused) {
          ASSERT_EQ(r, 122);
          ASSERT_EQ(Records(), before);
          continue;
        }
        ASSERT_EQ(r, 0);
        ASSERT_EQ(Records(), before + 1);
        names.push_back(name);
        amounts.push_back(amount);
        model.Insert(key, before + 1);
      } else if (pick < static_cast<u32>(phase.addRecord + phase.addKey)) {
        u32 record = 1 + rng() % static_cast<u32>(names.size());
        const Bytes key = KeyOfRecord(c.kind, record);
        const bool inserted = model.Insert(key, record);
        ASSERT_EQ(ADDKEY(&db_, &ndx, &record, &status_), inserted ? 0 : 122);
      } else if (model.size()) {
        const IndexKey k = model.keys()[rng() % model.size()];
        ASSERT_EQ(DeleteEntry(&ndx, k.record), 0);
        ASSERT_TRUE(model.Erase(k.key, k.record));
      }
    }
    SCOPED_TRACE(std::string(c.name) + " after a phase, " + std::to_string(model.size()) + " keys");
    CheckIndex(&ndx, "m.ndx", model, rng);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, BTreeModel,
                         ::testing::Values(ModelCase{"unique names", KeyKind::kString, false},
                                           ModelCase{"names with duplicates", KeyKind::kString, true},
                                           ModelCase{"unique numbers", KeyKind::kDouble, false},
                                           ModelCase{"numbers with duplicates", KeyKind::kDouble, true}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// With 20-byte keys an entry takes 36 bytes: the root holds 28 (1008
// bytes) and splits at the 29th, into a tree of depth 2.
TEST_F(BTree, RootSplitsAtItsTwentyNinthKey) {
  ASSERT_EQ(Close(&db_), 0);
  ASSERT_EQ(Create("s.db", "NAME, C, 20\n"), 0);
  ASSERT_EQ(Open("s.db", &db_), 0);
  ASSERT_EQ(MakeIndex(&db_, "s.ndx", "NAME", 0), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "s.ndx"), 0);
  auto add = [&](int i) {
    char name[21];
    std::snprintf(name, sizeof name, "key %016d", i);
    u16 s;
    INITREC(&db_, &s);
    PUTFLD(&db_, &kName, name, nullptr, &s);
    return ADDKREC(&db_, &ndx, &s);
  };
  for (int i = 0; i < 28; ++i) ASSERT_EQ(add(i), 0);
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  Bytes file = Read("s.ndx");
  EXPECT_EQ(ParseIndexHeader(file).depth, 1);
  EXPECT_EQ(Le32(file, 293), 1008u);
  ASSERT_EQ(OpenIndex(&db_, &ndx, "s.ndx"), 0);
  ASSERT_EQ(add(28), 0);
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  file = Read("s.ndx");
  const WalkReport walk = WalkIndex(file, KeyKind::kString);
  EXPECT_EQ(walk.fault, "");
  EXPECT_EQ(walk.header.depth, 2);
  EXPECT_EQ(walk.treePages, 3u);
  EXPECT_EQ(file.size(), 289u + 3 * 1024);
  // The split promoted the middle key to a root of one entry.
  EXPECT_EQ(Le32(file, 293), 36u);
  EXPECT_EQ(walk.keys.size(), 29u);
}

// A duplicates index holding one key for records 1, 2, 3 (inserted in that
// order) gives them from the first as 3, 2, 1: a new duplicate comes first.
TEST_F(BTree, NewDuplicateComesFirst) {
  ASSERT_EQ(MakeIndex(&db_, "d.ndx", "rtrim(NAME)", 1), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "d.ndx"), 0);
  for (int i = 0; i < 3; ++i) {
    Fill("same", i);
    ASSERT_EQ(ADDKREC(&db_, &ndx, &status_), 0);
  }
  EXPECT_EQ(Walk(&db_, &ndx, true), (std::vector<u32>{3, 2, 1}));
  // FINDKEY mode 0, then 1, visits them in that order; a unique index's
  // mode 1 finds nothing.
  std::vector<u32> found;
  u16 mode = 0;
  while (FINDKEY(&db_, &ndx, &mode, &status_) == 0) found.push_back(CurrentRecord(&db_, &ndx));
  EXPECT_EQ(found, (std::vector<u32>{3, 2, 1}));
  ASSERT_EQ(MakeIndex(&db_, "u.ndx", "rtrim(NAME)", 0), 0);
  u32& unique = handles_[1];
  ASSERT_EQ(OpenIndex(&db_, &unique, "u.ndx"), 0);
  u32 one = 1;
  ASSERT_EQ(ADDKEY(&db_, &unique, &one, &status_), 0);
  mode = 0;
  EXPECT_EQ(FINDKEY(&db_, &unique, &mode, &status_), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(FINDKEY(&db_, &unique, &mode, &status_), 124);
  EXPECT_EQ(mode, 0);
  // The other records' keys are refused.
  u32 two = 2;
  EXPECT_EQ(ADDKEY(&db_, &unique, &two, &status_), 122);
  // A deleted record has no key to add.
  ASSERT_EQ(DELREC(&db_, &two, &status_), 0);
  EXPECT_EQ(ADDKEY(&db_, &ndx, &two, &status_), 109);
}

// Navigation at the ends, and DELKEY of an entry that is no longer there.
TEST_F(BTree, EndsOfTheWalk) {
  ASSERT_EQ(MakeIndex(&db_, "e.ndx", "AMOUNT", 0), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "e.ndx"), 0);
  EXPECT_EQ(FRSTKEY(&db_, &ndx, &status_), 124);
  EXPECT_EQ(LASTKEY(&db_, &ndx, &status_), 124);
  EXPECT_EQ(DELKEY(&db_, &ndx, &status_), 126);
  for (int i = 1; i <= 1000; ++i) {
    Fill("", i);
    ASSERT_EQ(ADDKREC(&db_, &ndx, &status_), 0);
  }
  // Right after opening, the position stands before the first key.
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx, "e.ndx"), 0);
  EXPECT_GE(Depth("e.ndx"), 2);
  EXPECT_EQ(PREVKEY(&db_, &ndx, &status_), 124);
  ASSERT_EQ(NEXTKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(CurrentRecord(&db_, &ndx), 1u);
  ASSERT_EQ(LASTKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(NEXTKEY(&db_, &ndx, &status_), 124);
  ASSERT_EQ(PREVKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(CurrentRecord(&db_, &ndx), 1000u);
  ASSERT_EQ(FRSTKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(PREVKEY(&db_, &ndx, &status_), 124);
  ASSERT_EQ(NEXTKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(CurrentRecord(&db_, &ndx), 1u);
  // FINDKYNE between two keys stands on the greater; above the last, 124.
  Fill("", 500.5);
  ASSERT_EQ(FINDKYNE(&db_, &ndx, &status_), 0);
  EXPECT_EQ(CurrentRecord(&db_, &ndx), 501u);
  Fill("", 1000.5);
  EXPECT_EQ(FINDKYNE(&db_, &ndx, &status_), 124);
  // FINDKEY of an absent key: 124 and mode 0.
  u16 mode = 0;
  EXPECT_EQ(FINDKEY(&db_, &ndx, &mode, &status_), 124);
  EXPECT_EQ(mode, 0);
  // DELKEY of the current entry, then again: it is gone.
  Fill("", 700);
  ASSERT_EQ(FINDKEY(&db_, &ndx, &mode, &status_), 0);
  EXPECT_EQ(DELKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(DELKEY(&db_, &ndx, &status_), 126);
  // The next key follows the place of the one deleted.
  ASSERT_EQ(NEXTKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(CurrentRecord(&db_, &ndx), 701u);
}

// A key held by an inner page gives way to its successor, which Next then
// gives.
TEST_F(BTree, DeletingAnInnerKey) {
  ASSERT_EQ(MakeIndex(&db_, "i.ndx", "AMOUNT", 0), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "i.ndx"), 0);
  for (int i = 1; i <= 200; ++i) {
    Fill("", i);
    ASSERT_EQ(ADDKREC(&db_, &ndx, &status_), 0);
  }
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes file = Read("i.ndx");
  // The root's first entry is an inner key.
  ASSERT_EQ(ParseIndexHeader(file).depth, 2);
  double inner;
  std::memcpy(&inner, &file[289 + 24], 8);
  const u32 record = Le32(file, 289 + 16);
  ASSERT_EQ(OpenIndex(&db_, &ndx, "i.ndx"), 0);
  ASSERT_EQ(DeleteEntry(&ndx, record), 0);
  ASSERT_EQ(NEXTKEY(&db_, &ndx, &status_), 0);
  EXPECT_EQ(CurrentRecord(&db_, &ndx), record + 1);
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes after = Read("i.ndx");
  double root;
  std::memcpy(&root, &after[289 + 24], 8);
  EXPECT_EQ(root, inner + 1);
  EXPECT_EQ(WalkIndex(after, KeyKind::kDouble).fault, "");
}

// Deleting every key of a tree of depth 3 in ascending order leaves an
// empty root of depth 1 and every other page on the free list; the pages
// come back from the list, the first freed last, before the file grows.
TEST_F(BTree, EmptyingADepthThreeTreeFreesEveryPage) {
  ASSERT_EQ(MakeIndex(&db_, "f.ndx", "rtrim(NAME)", 0), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "f.ndx"), 0);
  std::mt19937 rng(33);
  for (int i = 0; i < 2000; ++i) {
    char name[21];
    std::snprintf(name, sizeof name, "name %08u", static_cast<unsigned>(rng()));
    Fill(name, 0);
    ADDKREC(&db_, &ndx, &status_);
  }
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes full = Read("f.ndx");
  ASSERT_EQ(ParseIndexHeader(full).depth, 3);
  const u32 pages = static_cast<u32>((full.size() - 289) / 1024);
  ASSERT_EQ(OpenIndex(&db_, &ndx, "f.ndx"), 0);
  u32 deleted = 0;
  while (FRSTKEY(&db_, &ndx, &status_) == 0) {
    ASSERT_EQ(DELKEY(&db_, &ndx, &status_), 0);
    ++deleted;
  }
  u32 count = 1;
  EXPECT_EQ(KEYCOUNT(&db_, &ndx, &count, &status_), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes empty = Read("f.ndx");
  EXPECT_EQ(empty.size(), full.size());
  const WalkReport walk = WalkIndex(empty, KeyKind::kString);
  EXPECT_EQ(walk.fault, "");
  EXPECT_EQ(walk.header.depth, 1);
  EXPECT_EQ(walk.treePages, 1u);
  EXPECT_EQ(walk.freePages, pages - 1);
  EXPECT_EQ(Le32(empty, 293), 0u);
  EXPECT_EQ(Le32(empty, 297), 0xFFFFFFFFu);

  // New keys take the free pages, the head of the list first.
  const u32 head = walk.header.firstFree;
  ASSERT_EQ(OpenIndex(&db_, &ndx, "f.ndx"), 0);
  // 28-byte entries: the 37th splits the root.
  for (int i = 0; i < 40; ++i) {
    char name[21];
    std::snprintf(name, sizeof name, "again %04d", i);
    Fill(name, 0);
    ASSERT_EQ(ADDKREC(&db_, &ndx, &status_), 0);
  }
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes grown = Read("f.ndx");
  EXPECT_EQ(grown.size(), full.size());
  const WalkReport again = WalkIndex(grown, KeyKind::kString);
  EXPECT_EQ(again.fault, "");
  EXPECT_EQ(again.header.depth, 2);
  EXPECT_EQ(again.freePages, pages - 3);
  // The split's new page was the list's head.
  EXPECT_NE(again.header.firstFree, head);
  EXPECT_EQ(Le32(grown, 289 + 12), head);
}

// Three indexes of one archive changed in turn, with far more than eight
// pages in use: pages that leave the cache dirty reach their own file, and
// each index equals its model after reopening.
TEST_F(BTree, CachePressureFromThreeIndexes) {
  const struct {
    const char* file;
    const char* definition;
    KeyKind kind;
  } defs[] = {{"n.ndx", "rtrim(NAME)", KeyKind::kString},
              {"a.ndx", "AMOUNT", KeyKind::kDouble},
              {"c.ndx", "upper(substr(NAME, 2, 60)) + CODE", KeyKind::kString}};
  u32* ndx = handles_;
  std::vector<IndexModel> models;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(MakeIndex(&db_, defs[i].file, defs[i].definition, 1), 0);
    ASSERT_EQ(OpenIndex(&db_, &ndx[i], defs[i].file), 0);
    models.emplace_back(defs[i].kind, true);
  }
  std::mt19937 rng(808);
  auto keyOf = [&](int i) -> Bytes {
    if (i < 2) return ModelKey(defs[i].kind);
    char name[200], code[4];
    GETFLD(&db_, &kName, name, nullptr, &status_);
    GETFLD(&db_, &kCode, code, nullptr, &status_);
    std::string key(name + 1, name + 61);
    key += std::string(code, 4);
    for (char& ch : key)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return IndexModel::Cut(Bytes(key.begin(), key.end()));
  };
  for (int step = 0; step < 1500; ++step) {
    const int first = step % 3;
    if (step % 5 == 4 && models[first].size()) {
      const IndexKey k = models[first].keys()[rng() % models[first].size()];
      ASSERT_EQ(DeleteEntry(&ndx[first], k.record), 0);
      models[first].Erase(k.key, k.record);
      continue;
    }
    std::string name(60 + rng() % 140, ' ');
    for (char& ch : name) ch = static_cast<char>('a' + rng() % 26);
    Fill(name, rng() % 400, std::string(1, static_cast<char>('A' + rng() % 26)));
    Bytes keys[3];
    for (int i = 0; i < 3; ++i) keys[i] = keyOf(i);
    ASSERT_EQ(ADDKREC(&db_, &ndx[first], &status_), 0);
    u32 record = Records();
    models[first].Insert(keys[first], record);
    for (int i = 0; i < 3; ++i) {
      if (i == first) continue;
      ASSERT_EQ(ADDKEY(&db_, &ndx[i], &record, &status_), 0);
      models[i].Insert(keys[i], record);
    }
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(defs[i].definition);
    ASSERT_EQ(CloseIndex(&db_, &ndx[i]), 0);
    const WalkReport walk = WalkIndex(Read(defs[i].file), defs[i].kind);
    EXPECT_EQ(walk.fault, "");
    EXPECT_GT(walk.treePages, 8u);
    EXPECT_EQ(walk.keys, models[i].keys());
    ASSERT_EQ(OpenIndex(&db_, &ndx[i], defs[i].file), 0);
    EXPECT_EQ(Walk(&db_, &ndx[i], true), models[i].Records());
  }
}

// REINDEX skips deleted records; a duplicate in a unique index ends it with
// 122 and leaves the old index whole; CLEARNDX empties it, keeping its
// definition and link, by replacing the file in one step.
TEST_F(BTree, RebuildAndClear) {
  for (const char* name : {"b", "a", "c", "d"}) {
    Fill(name, 1);
    u16 s;
    ASSERT_EQ(ADDREC(&db_, &s), 0);
  }
  u32 three = 3;
  ASSERT_EQ(DELREC(&db_, &three, &status_), 0);
  ASSERT_EQ(MakeIndex(&db_, "r.ndx", "rtrim(NAME)", 0), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "r.ndx"), 0);
  gClock += 50;
  ASSERT_EQ(REINDEX(&db_, &ndx, &status_), 0);
  EXPECT_EQ(Walk(&db_, &ndx, true), (std::vector<u32>{2, 1, 4}));
  u32 count = 0;
  EXPECT_EQ(KEYCOUNT(&db_, &ndx, &count, &status_), 0);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes rebuilt = Read("r.ndx");
  EXPECT_EQ(ParseIndexHeader(rebuilt).created, gClock);
  EXPECT_EQ(WalkIndex(rebuilt, KeyKind::kString).fault, "");

  // A second record named "a": the rebuild stops with 122 and the index
  // keeps what it held, open and whole.
  Fill("a", 1);
  u16 s;
  ASSERT_EQ(ADDREC(&db_, &s), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx, "r.ndx"), 0);
  EXPECT_EQ(REINDEX(&db_, &ndx, &status_), 122);
  EXPECT_EQ(Walk(&db_, &ndx, true), (std::vector<u32>{2, 1, 4}));
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  EXPECT_EQ(Read("r.ndx"), rebuilt);

  ASSERT_EQ(OpenIndex(&db_, &ndx, "r.ndx"), 0);
  ASSERT_EQ(CLEARNDX(&db_, &ndx, &status_), 0);
  EXPECT_EQ(FRSTKEY(&db_, &ndx, &status_), 124);
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes cleared = Read("r.ndx");
  EXPECT_EQ(cleared.size(), 1313u);
  const IndexHeader h = ParseIndexHeader(cleared);
  EXPECT_EQ(h.definition, "rtrim(NAME)");
  EXPECT_EQ(h.archiveCreated, Parse(Read("t.db")).created);
  EXPECT_EQ(h.duplicates, 0);
  // The rebuilds left no temporary behind, and the index is its owner's
  // alone.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"def.txt", "r.ndx", "t.db"}));
  EXPECT_EQ(std::filesystem::status(Path("r.ndx")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

namespace {

qel::NdxDesc* DescOf(u32 ndx) { return static_cast<qel::NdxDesc*>(qel::HdlGet(&qel::NdxHandle, ndx, qel::kHdlIndex)); }

class DeepTree : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    ASSERT_EQ(Create("k.db", "KEY, C, 128\n"), 0);
    ASSERT_EQ(Open("k.db", &db_), 0);
  }
  void TearDown() override {
    if (ndx_) CloseIndex(&db_, &ndx_);
    if (db_) Close(&db_);
    IndexTest::TearDown();
  }
  void Fill(const std::string& key) {
    std::string k = key;
    k.resize(128, ' ');
    const u16 one = 1;
    u16 s;
    ASSERT_EQ(INITREC(&db_, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &one, k.data(), nullptr, &s), 0);
  }
  u32 db_ = 0, ndx_ = 0;
};

// Ascending keys of 128 bytes leave pages of three entries: the ninth level
// comes after about 150,000 keys, and the path follows the tree down.
TEST_F(DeepTree, AscendingLongKeysPassEightLevels) {
  ASSERT_EQ(MakeIndex(&db_, "k.ndx", "KEY", 0), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "k.ndx"), 0);
  const qel::NdxDesc* desc = DescOf(ndx_);
  u32 n = 0;
  char key[129];
  while (desc->header.depth <= 8) {
    std::snprintf(key, sizeof key, "%0128u", 2 * ++n);
    Fill(key);
    ASSERT_EQ(ADDKREC(&db_, &ndx_, &status_), 0);
  }
  EXPECT_GT(desc->path[8].page, 289u);
  // Keys between the others go down all nine levels; so do deletions. Pages
  // of three long keys are underfull: the merges may take the root down a
  // level again.
  for (u32 i = 1; i <= 40; ++i) {
    std::snprintf(key, sizeof key, "%0128u", 2 * (i * 3701 % n) + 1);
    Fill(key);
    ASSERT_EQ(ADDKREC(&db_, &ndx_, &status_), 0);
    std::snprintf(key, sizeof key, "%0128u", 2 * (i * 2909 % n + 1));
    Fill(key);
    u16 mode = 0;
    ASSERT_EQ(FINDKEY(&db_, &ndx_, &mode, &status_), 0);
    ASSERT_EQ(DELKEY(&db_, &ndx_, &status_), 0);
  }
  ASSERT_EQ(LASTKEY(&db_, &ndx_, &status_), 0);
  u32 last = 0;
  ASSERT_EQ(GETRCNDX(&db_, &ndx_, &status_), 0);
  RECNUM(&db_, &last, &status_);
  EXPECT_EQ(last, n);
  ASSERT_EQ(CloseIndex(&db_, &ndx_), 0);
  const WalkReport walk = WalkIndex(Read("k.ndx"), KeyKind::kString);
  EXPECT_EQ(walk.fault, "");
  EXPECT_GE(walk.header.depth, 8);
  EXPECT_EQ(walk.keys.size(), n);
  EXPECT_EQ(walk.header.activeKeys, n);
}

// A file written here: a tree of depth 12 whose every page holds one key,
// 4095 keys in all.
Bytes TwelveLevels(u32 archiveCreated) {
  constexpr int kDepth = 12;
  constexpr u32 kPages = (1u << kDepth) - 1;
  Bytes file(289 + kPages * 1024, 0);
  u32 next = 1313;
  std::function<u32(int, u32)> build = [&](int level, u32 first) -> u32 {
    const u32 size = (1u << (kDepth - level)) - 1, middle = first + size / 2;
    const u32 at = level == 0 ? 289 : next;
    if (level) next += 1024;
    const bool leaf = level == kDepth - 1;
    const u32 left = leaf ? kIdxNone : build(level + 1, first);
    const u32 right = leaf ? kIdxNone : build(level + 1, middle + 1);
    SetLe32(file, at, level ? at : 0);
    SetLe32(file, at + 4, 20);
    SetLe32(file, at + 8, left);
    SetLe32(file, at + 12, right);
    SetLe32(file, at + 16, middle);
    SetLe32(file, at + 20, 6);
    char key[8];
    std::snprintf(key, sizeof key, "k%05u", middle);
    std::memcpy(&file[at + 24], key, 6);
    return at;
  };
  build(0, 1);
  SetLe16(file, 0, 0xFF84);
  file[3] = 3;
  SetLe32(file, 5, 1700000000);
  SetLe32(file, 9, 1700000000);
  SetLe32(file, 13, kPages);
  SetLe32(file, 17, 289);
  SetLe32(file, 21, archiveCreated);
  SetLe32(file, 25, kIdxNone);
  SetLe16(file, 29, kDepth);
  std::memcpy(&file[31], "rtrim(KEY)", 10);
  RestampIndexHeader(file);
  return file;
}

TEST_F(DeepTree, TwelveLevelsWrittenByHand) {
  char key[16];
  for (u32 i = 1; i <= 4095; ++i) {
    std::snprintf(key, sizeof key, "k%05u", i);
    Fill(key);
    u16 s;
    ASSERT_EQ(ADDREC(&db_, &s), 0);
  }
  const Bytes file = TwelveLevels(Parse(Read("k.db")).created);
  ASSERT_EQ(WalkIndex(file, KeyKind::kString).fault, "");
  WriteFile(Path("deep.ndx"), file);
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "deep.ndx"), 0);
  std::vector<u32> all(4095);
  for (u32 i = 0; i < 4095; ++i) all[i] = i + 1;
  EXPECT_EQ(Walk(&db_, &ndx_, true), all);
  EXPECT_EQ(Walk(&db_, &ndx_, false), all);
  IndexModel model(KeyKind::kString, false);
  for (u32 i = 1; i <= 4095; ++i) {
    std::snprintf(key, sizeof key, "k%05u", i);
    model.Insert(Text(key), i);
  }
  // Keys crowding one leaf split it and the pages above; deleting keys
  // empties pages of one entry, whose merges run up to the root.
  for (int i = 0; i < 60; ++i) {
    std::snprintf(key, sizeof key, "k02000%c%c", 'a' + i / 26, 'a' + i % 26);
    Fill(key);
    ASSERT_EQ(ADDKREC(&db_, &ndx_, &status_), 0);
    u32 n = 0;
    RECCOUNT(&db_, &n, &status_);
    model.Insert(Text(key), n);
  }
  for (u32 i = 1; i <= 4095; i += 7) {
    std::snprintf(key, sizeof key, "k%05u", i);
    Fill(key);
    u16 mode = 0;
    ASSERT_EQ(FINDKEY(&db_, &ndx_, &mode, &status_), 0);
    ASSERT_EQ(DELKEY(&db_, &ndx_, &status_), 0);
    model.Erase(Text(key), i);
  }
  EXPECT_EQ(Walk(&db_, &ndx_, true), model.Records());
  EXPECT_EQ(Walk(&db_, &ndx_, false), model.Records());
  ASSERT_EQ(CloseIndex(&db_, &ndx_), 0);
  const WalkReport walk = WalkIndex(Read("deep.ndx"), KeyKind::kString);
  EXPECT_EQ(walk.fault, "");
  EXPECT_EQ(walk.keys, model.keys());
  EXPECT_LT(walk.header.depth, 12);
}

// Damaged pages on the way to the smallest key: each stops the walk and an
// insertion with 119, and nothing is written back.
TEST_F(BTree, DamagedPages) {
  std::mt19937 rng(5);
  for (int i = 0; i < 120; ++i) {
    std::string name(128, 'x');
    std::snprintf(&name[0], 12, "n%08u", static_cast<unsigned>(rng() % 100000000));
    name[9] = 'x';
    Fill(name, 0);
    u16 s;
    ASSERT_EQ(ADDREC(&db_, &s), 0);
  }
  ASSERT_EQ(MakeIndex(&db_, "g.ndx", "NAME", 0), 0);
  u32& ndx = handles_[0];
  ASSERT_EQ(OpenIndex(&db_, &ndx, "g.ndx"), 0);
  ASSERT_EQ(REINDEX(&db_, &ndx, &status_), 0);
  ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
  const Bytes good = Read("g.ndx");
  ASSERT_EQ(ParseIndexHeader(good).depth, 3);
  const u32 inner = Le32(good, 289 + 8), leaf = Le32(good, inner + 8);
  const u32 end = static_cast<u32>(good.size());
  auto at = [&](std::function<void(Bytes&)> change) {
    Bytes b = good;
    change(b);
    return b;
  };
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"used 1013", at([&](Bytes& b) { SetLe32(b, leaf + 4, 1013); })},
      {"entries cut", at([&](Bytes& b) { SetLe32(b, leaf + 4, 100); })},
      {"key length 129", at([&](Bytes& b) { SetLe32(b, leaf + 20, 129); })},
      {"word 0", at([&](Bytes& b) { SetLe32(b, leaf, leaf + 1024); })},
      {"a freed page", at([&](Bytes& b) { SetLe32(b, leaf + 8, kIdxFreed); })},
      {"a child at the root", at([&](Bytes& b) { SetLe32(b, inner + 8, 289); })},
      {"a child past the end", at([&](Bytes& b) { SetLe32(b, inner + 8, end); })},
      {"a child between pages", at([&](Bytes& b) { SetLe32(b, inner + 8, leaf + 8); })},
      {"a cycle", at([&](Bytes& b) { SetLe32(b, inner + 8, inner); })},
      {"a leaf among inner pages", at([&](Bytes& b) { SetLe32(b, 289 + 8, leaf); })},
      {"a leaf above the bottom", at([&](Bytes& b) {
         SetLe32(b, inner + 8, kIdxNone);
         for (u32 e = 0; e < Le32(b, inner + 4);) {
           SetLe32(b, inner + 12 + e, kIdxNone);
           e += 12 + 8 * ((Le32(b, inner + 20 + e) + 7) / 8);
         }
       })},
      {"depth past the tree", at([&](Bytes& b) { SetLe16(b, 29, 4); RestampIndexHeader(b); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("g.ndx"), c.file);
    ASSERT_EQ(OpenIndex(&db_, &ndx, "g.ndx"), 0);
    u16 r = FRSTKEY(&db_, &ndx, &status_);
    for (int steps = 0; r == 0 && steps < 200; ++steps) r = NEXTKEY(&db_, &ndx, &status_);
    EXPECT_EQ(r, 119);
    // The smallest key goes down the same pages.
    const u32 before = Records();
    Fill("a", 0);
    EXPECT_EQ(ADDKREC(&db_, &ndx, &status_), 119);
    EXPECT_EQ(Records(), before);
    ASSERT_EQ(CloseIndex(&db_, &ndx), 0);
    EXPECT_EQ(Read("g.ndx"), c.file);
  }
}

}  // namespace
