// The index beside SQLite: 200,000 records with random 20-byte keys added
// through a unique index (ADDKREC), then 200,000 lookups of random keys
// (PUTFLD, FINDKEY, GETRCNDX and the record's number read back); SQLite
// inserts the same rows into a table of the same columns with a unique
// index on the key, in one transaction, and looks them up with a prepared
// SELECT ... WHERE key = ?.
//
// Ratio/DbIndex runs each side once per iteration and reports the seconds
// of each phase and insert_ratio and lookup_ratio = SQLite's time / ours
// (above 1: ours is faster). QEL_INDEX_BENCH_KEYS sets another key count.
// Without SQLite at build time only our side runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qel.h"

#ifdef QEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

u32 KeyCount() {
  const char* text = std::getenv("QEL_INDEX_BENCH_KEYS");
  long n = text ? std::atol(text) : 0;
  return n > 0 ? static_cast<u32>(n) : 200000u;
}

constexpr size_t kKeyLength = 20;

struct Row {
  char key[kKeyLength + 1];
  double amount;
};

// The rows, and the order of the lookups, made before either side is timed.
struct Work {
  std::vector<Row> rows;
  std::vector<u32> lookups;  // 0-based row numbers
};

const Work& MakeWork(u32 keys) {
  static Work work;
  if (work.rows.size() == keys) return work;
  std::mt19937 rng(20240601);
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  work.rows.resize(keys);
  for (u32 i = 0; i < keys; ++i) {
    for (size_t k = 0; k < kKeyLength; ++k) work.rows[i].key[k] = alphabet[rng() % (sizeof alphabet - 1)];
    work.rows[i].key[kKeyLength] = '\0';
    work.rows[i].amount = 0.5 + i;
  }
  work.lookups.resize(keys);
  for (u32& n : work.lookups) n = rng() % keys;
  return work;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string TempDir() {
  char pattern[] = "/tmp/qelndxbenchXXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

struct Times {
  double insert = 0, lookup = 0;
  double checksum = 0;  // of the record numbers found: both sides must agree
};

Times OurSide(const std::string& dir, const Work& work) {
  Times t;
  const std::string def = dir + "/bench.def", db = dir + "/bench.db", ndx = dir + "/bench.ndx";
  FILE* f = std::fopen(def.c_str(), "w");
  std::fputs("KEY, C, 20\nAMOUNT, N\n", f);
  std::fclose(f);
  const u16 dbLen = static_cast<u16>(db.size()), defLen = static_cast<u16>(def.size()),
            ndxLen = static_cast<u16>(ndx.size()), unique = 0, keyDefLen = 3;
  u16 status = 0;
  std::remove(db.c_str());
  if (CREATEDB(db.c_str(), &dbLen, def.c_str(), &defLen, &status)) return t;
  u32 h = 0, x = 0;
  OPENDB(&h, db.c_str(), &dbLen, &status);
  CREANDX(&h, ndx.c_str(), &ndxLen, &unique, "KEY", &keyDefLen, &status);
  const u16 fKey = 1, fAmount = 2;

  auto start = std::chrono::steady_clock::now();
  OPENNDX(&h, &x, ndx.c_str(), &ndxLen, &status);
  INITREC(&h, &status);
  for (const Row& row : work.rows) {
    PUTFLD(&h, &fKey, row.key, nullptr, &status);
    PUTFLD(&h, &fAmount, nullptr, &row.amount, &status);
    ADDKREC(&h, &x, &status);
  }
  CLOSENDX(&h, &x, &status);
  CLOSEDB(&h, &status);
  t.insert = Seconds(start);

  start = std::chrono::steady_clock::now();
  OPENDB(&h, db.c_str(), &dbLen, &status);
  OPENNDX(&h, &x, ndx.c_str(), &ndxLen, &status);
  INITREC(&h, &status);
  for (u32 n : work.lookups) {
    u16 mode = 0;
    u32 record = 0;
    PUTFLD(&h, &fKey, work.rows[n].key, nullptr, &status);
    if (FINDKEY(&h, &x, &mode, &status) == 0 && GETRCNDX(&h, &x, &status) == 0) RECNUM(&h, &record, &status);
    t.checksum += record;
  }
  CLOSENDX(&h, &x, &status);
  CLOSEDB(&h, &status);
  t.lookup = Seconds(start);
  std::remove(ndx.c_str());
  std::remove(db.c_str());
  std::remove(def.c_str());
  return t;
}

#ifdef QEL_HAVE_SQLITE
Times SqliteSide(const std::string& dir, const Work& work) {
  Times t;
  const std::string db = dir + "/bench.sqlite";
  std::remove(db.c_str());
  sqlite3* conn = nullptr;
  if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK) return t;
  sqlite3_exec(conn, "CREATE TABLE t(key TEXT, amount REAL); CREATE UNIQUE INDEX tkey ON t(key)", nullptr, nullptr,
               nullptr);

  auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* insert = nullptr;
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(conn, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
  for (const Row& row : work.rows) {
    sqlite3_bind_text(insert, 1, row.key, kKeyLength, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, row.amount);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  t.insert = Seconds(start);

  start = std::chrono::steady_clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(conn, "SELECT rowid, amount FROM t WHERE key = ?", -1, &select, nullptr);
  for (u32 n : work.lookups) {
    sqlite3_bind_text(select, 1, work.rows[n].key, kKeyLength, SQLITE_STATIC);
    if (sqlite3_step(select) == SQLITE_ROW) t.checksum += static_cast<double>(sqlite3_column_int64(select, 0));
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  t.lookup = Seconds(start);
  sqlite3_close(conn);
  std::remove(db.c_str());
  return t;
}
#endif

void DbIndex(benchmark::State& state) {
  const Work& work = MakeWork(KeyCount());
  const std::string dir = TempDir();
  for (auto _ : state) {
    Times ours = OurSide(dir, work);
    state.counters["ours_insert_s"] = ours.insert;
    state.counters["ours_lookup_s"] = ours.lookup;
#ifdef QEL_HAVE_SQLITE
    Times theirs = SqliteSide(dir, work);
    if (theirs.checksum != ours.checksum) state.SkipWithError("the two sides found different records");
    state.counters["sqlite_insert_s"] = theirs.insert;
    state.counters["sqlite_lookup_s"] = theirs.lookup;
    state.counters["insert_ratio"] = theirs.insert / ours.insert;
    state.counters["lookup_ratio"] = theirs.lookup / ours.lookup;
    std::printf("%zu keys: insert ours %.3f s, SQLite %.3f s, ratio %.2f; lookup ours %.3f s, SQLite %.3f s, "
                "ratio %.2f\n",
                work.rows.size(), ours.insert, theirs.insert, theirs.insert / ours.insert, ours.lookup,
                theirs.lookup, theirs.lookup / ours.lookup);
#endif
  }
  rmdir(dir.c_str());
}

BENCHMARK(DbIndex)->Name("Ratio/DbIndex")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
