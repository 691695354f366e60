// The archive beside SQLite: append 1,000,000 records of four fields (a
// 16-byte text, a number, a date and 4 raw bytes) and read them all back by
// number; SQLite inserts the same rows into a table of the same columns in
// one transaction and reads them back by rowid in another.
//
// Ratio/DbArchive runs each side once per iteration and reports the seconds
// of each phase and append_ratio and read_ratio = SQLite's time / ours
// (above 1: ours is faster). QEL_DB_BENCH_RECORDS sets another record count.
// Without SQLite at build time only our side runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel.h"

#ifdef QEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Times two stores writing and rereading the same rows. DbArchive makes a temporary directory and
// hands it to OurSide and, where SQLite is built in, to SqliteSide. Both take their rows from
// Rows, store them in order, read them back by number from 1 and return a Times. The two checksums
// must be equal, which shows that both sides read the same values. Each side deletes its own files
// at the end, so that the directory is empty when DbArchive removes it.
u32 RecordCount() {
  const char* text = std::getenv("QEL_DB_BENCH_RECORDS");
  // atol gives 0 for text that does not start with a number, so an unset, malformed, zero or
  // negative setting ends up as the default.
  long n = text ? std::atol(text) : 0;
  return n > 0 ? static_cast<u32>(n) : 1000000u;
}

// The values of record i (1-based).
struct Row {
  char name[17];
  double amount;
  char when[20];
  u8 code[4];
};

// Every value depends on i alone, so a row can be rebuilt at will. The text is 5 + 11 = 16
// characters and fills name with its terminator. Days stop at 28 to be valid in any month: i = 61
// gives month 2, day 6, 13:01:01. The code is i with its low byte first, so 1,000,000 (0x0F4240)
// becomes 40 42 0F 00.
void MakeRow(u32 i, Row* row) {
  std::snprintf(row->name, sizeof row->name, "item %011u", i);
  row->amount = 0.25 + i * 1.5;
  std::snprintf(row->when, sizeof row->when, "2024-%02u-%02u %02u:%02u:%02u", i % 12 + 1, i % 28 + 1, i % 24,
                i % 60, (i / 60) % 60);
  for (int k = 0; k < 4; ++k) row->code[k] = static_cast<u8>(i >> (8 * k));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string TempDir() {
  // mkdtemp writes the new name over the X's, so this must be a writable array, and the result is
  // copied into a string before the array goes away.
  char pattern[] = "/tmp/qeldbbenchXXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

struct Times {
  double append = 0, read = 0;
  double checksum = 0;  // of every value read: both sides must agree
};

// The rows are made before either side is timed: the benchmark measures
// storing and reading them, not formatting them.
const std::vector<Row>& Rows(u32 records) {
  // Kept between calls so that the second side reuses the first one's rows. Comparing the size is
  // enough, because the contents follow from the record numbers.
  static std::vector<Row> rows;
  if (rows.size() != records) {
    rows.resize(records);
    for (u32 i = 1; i <= records; ++i) MakeRow(i, &rows[i - 1]);
  }
  return rows;
}

Times OurSide(const std::string& dir, u32 records) {
  Times t;
  const std::string def = dir + "/bench.def", db = dir + "/bench.db";
  FILE* f = std::fopen(def.c_str(), "w");
  std::fputs("name, C, 16\namount, N\nwhen, D\ncode, B, 4\n", f);
  std::fclose(f);
  u16 dbLen = static_cast<u16>(db.size()), defLen = static_cast<u16>(def.size()), status = 0;
  std::remove(db.c_str());
  // Creating the database stays outside the timed part, as CREATE TABLE does on the SQLite side.
  // On failure the times and checksum stay 0.
  if (CREATEDB(db.c_str(), &dbLen, def.c_str(), &defLen, &status)) return t;
  u32 h = 0;
  // Field numbers count from 1 in the order of the definition written above, so a change there
  // must be matched here.
  const u16 fName = 1, fAmount = 2, fWhen = 3, fCode = 4;
  const std::vector<Row>& rows = Rows(records);

  auto start = std::chrono::steady_clock::now();
  OPENDB(&h, db.c_str(), &dbLen, &status);
  INITREC(&h, &status);
  for (const Row& row : rows) {
    // Text, dates and raw bytes go through the third argument and numbers through the fourth; the
    // one not used is null.
    PUTFLD(&h, &fName, row.name, nullptr, &status);
    PUTFLD(&h, &fAmount, nullptr, &row.amount, &status);
    PUTFLD(&h, &fWhen, row.when, nullptr, &status);
    PUTFLD(&h, &fCode, row.code, nullptr, &status);
    ADDREC(&h, &status);
  }
  CLOSEDB(&h, &status);
  t.append = Seconds(start);

  start = std::chrono::steady_clock::now();
  OPENDB(&h, db.c_str(), &dbLen, &status);
  // Sized to the bare field widths with no room for a terminator, so these must not be used as C
  // strings.
  char name[16], when[19];
  u8 code[4];
  double amount;
  for (u32 i = 1; i <= records; ++i) {
    GETREC(&h, &i, &status);
    GETFLD(&h, &fName, name, nullptr, &status);
    GETFLD(&h, &fAmount, nullptr, &amount, &status);
    GETFLD(&h, &fWhen, when, nullptr, &status);
    GETFLD(&h, &fCode, code, nullptr, &status);
    // Takes in one byte of each text and raw field as well as the number. SqliteSide must use the
    // same expression.
    t.checksum += amount + name[15] + when[18] + code[0];
  }
  CLOSEDB(&h, &status);
  t.read = Seconds(start);
  std::remove(db.c_str());
  std::remove(def.c_str());
  return t;
}

#ifdef QEL_HAVE_SQLITE
Times SqliteSide(const std::string& dir, u32 records) {
  Times t;
  const std::string db = dir + "/bench.sqlite";
  std::remove(db.c_str());
  sqlite3* conn = nullptr;
  if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK) return t;
  sqlite3_exec(conn, "CREATE TABLE t(name TEXT, amount REAL, whenv TEXT, code BLOB)", nullptr, nullptr, nullptr);
  const std::vector<Row>& rows = Rows(records);

  auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* insert = nullptr;
  // One transaction around all the rows; without it SQLite would commit after each insert. The
  // COMMIT falls inside the timed part.
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(conn, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  for (const Row& row : rows) {
    // SQLITE_STATIC makes SQLite use the row's memory without copying it, which works because Rows
    // keeps the vector alive and unchanged.
    sqlite3_bind_text(insert, 1, row.name, 16, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, row.amount);
    sqlite3_bind_text(insert, 3, row.when, 19, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 4, row.code, 4, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  t.append = Seconds(start);

  start = std::chrono::steady_clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(conn, "SELECT name, amount, whenv, code FROM t WHERE rowid = ?", -1, &select, nullptr);
  char name[16], when[19];
  u8 code[4];
  for (u32 i = 1; i <= records; ++i) {
    // A fresh table numbers its rows from 1 in order of insertion, so rowid i is the row made by
    // MakeRow(i).
    sqlite3_bind_int64(select, 1, i);
    if (sqlite3_step(select) == SQLITE_ROW) {
      // Column pointers last only until the statement is stepped or reset, so the values are
      // copied out first.
      std::memcpy(name, sqlite3_column_text(select, 0), 16);
      double amount = sqlite3_column_double(select, 1);
      std::memcpy(when, sqlite3_column_text(select, 2), 19);
      std::memcpy(code, sqlite3_column_blob(select, 3), 4);
      t.checksum += amount + name[15] + when[18] + code[0];
    }
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  t.read = Seconds(start);
  sqlite3_close(conn);
  std::remove(db.c_str());
  return t;
}
#endif

void DbArchive(benchmark::State& state) {
  const u32 records = RecordCount();
  const std::string dir = TempDir();
  for (auto _ : state) {
    Times ours = OurSide(dir, records);
    state.counters["ours_append_s"] = ours.append;
    state.counters["ours_read_s"] = ours.read;
#ifdef QEL_HAVE_SQLITE
    Times theirs = SqliteSide(dir, records);
    // An exact comparison of doubles is fine here: both sides add the same terms in the same
    // order.
    if (theirs.checksum != ours.checksum) state.SkipWithError("the two sides read different values");
    state.counters["sqlite_append_s"] = theirs.append;
    state.counters["sqlite_read_s"] = theirs.read;
    state.counters["append_ratio"] = theirs.append / ours.append;
    state.counters["read_ratio"] = theirs.read / ours.read;
    std::printf("%u records: append ours %.3f s, SQLite %.3f s, ratio %.2f; read ours %.3f s, SQLite %.3f s, "
                "ratio %.2f\n",
                records, ours.append, theirs.append, theirs.append / ours.append, ours.read, theirs.read,
                theirs.read / ours.read);
#endif
  }
  rmdir(dir.c_str());
}

// A single iteration does the whole job. The library's own time covers both sides and the making
// of the rows, so the counters are the figures to read.
BENCHMARK(DbArchive)->Name("Ratio/DbArchive")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
