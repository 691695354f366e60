// The context model alone: its random table against a Park-Miller generator
// written here, the contexts made for the first byte, and the two ways of
// reclaiming symbol nodes, driven the way the coder drives the model.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "arkon/context_model.h"

namespace qel {
namespace {

using arkon::PpmModel;
constexpr uint16_t kNone = PpmModel::kNone;

TEST(PpmRandomTable, IsParkMillerFromSeedTenMaskedTo14Bits) {
  const uint16_t* table = PpmModel::RandomTable();
  uint64_t x = 10;
  for (unsigned i = 0; i < PpmModel::kHashSize; ++i) {
    x = x * 16807 % 2147483647;
    ASSERT_EQ(table[i], x & 0x3FFF) << i;
  }
  EXPECT_EQ(table[0], 4230);
  EXPECT_EQ(table[1], 3435);
  EXPECT_EQ(table[2], 129);
  EXPECT_EQ(table[3], 14760);
}

std::unique_ptr<PpmModel> NewModel(unsigned index) {
  auto m = std::make_unique<PpmModel>();
  m->PpmParams(index);
  m->PpmInitModel();
  return m;
}

// The context of `order` and the history given (h0 first), made holding s.
uint16_t Make(PpmModel& m, std::vector<uint8_t> history, unsigned order, uint8_t s) {
  for (unsigned i = 0; i < 4; ++i) m.history[i] = i < history.size() ? history[i] : 0;
  m.PpmContextHash();
  return m.PpmNewContext(order, s);
}

uint16_t LastNode(const PpmModel& m, uint16_t ctx) {
  while (m.link[ctx] != kNone) ctx = m.link[ctx];
  return ctx;
}

// The context escaped for s (a new symbol node), or held it (count + 1).
void Teach(PpmModel& m, uint16_t ctx, uint8_t s) {
  m.PpmContextHash();
  for (uint16_t n = ctx; n != kNone; n = m.link[n]) {
    if (m.symbol[n] == s) {
      m.AddPath(ctx, n, false);
      m.PpmUpdate(s);
      return;
    }
  }
  m.AddPath(ctx, LastNode(m, ctx), true);
  m.PpmUpdate(s);
}

std::vector<std::pair<uint8_t, uint16_t>> Symbols(const PpmModel& m, uint16_t ctx) {
  std::vector<std::pair<uint8_t, uint16_t>> list;
  for (uint16_t n = ctx; n != kNone; n = m.link[n]) list.push_back({m.symbol[n], m.count[n]});
  return list;
}

TEST(PpmModelStart, FirstByteFindsNoContextThenOrdersFourToZeroExist) {
  auto m = NewModel(0);
  ASSERT_EQ(m->PpmContextHash(), kNone);
  m->PpmUpdate('a');  // the path is empty: nothing to learn
  for (unsigned k = 5; k-- > 0;) m->PpmNewContext(k, 'a');
  // The same (all-zero) history finds them longest first.
  uint16_t c = m->PpmContextHash();
  for (unsigned k = 5; k-- > 0;) {
    ASSERT_NE(c, kNone) << k;
    EXPECT_EQ(m->order[c], k);
    EXPECT_EQ(m->symbol[c], 'a');
    EXPECT_EQ(m->total[c], 1);
    c = m->PpmFindContext();
  }
  EXPECT_EQ(c, kNone);
  // After the history moves on, only the order-0 context fits.
  m->MoveHistory('a');
  c = m->PpmContextHash();
  ASSERT_NE(c, kNone);
  EXPECT_EQ(m->order[c], 0);
  EXPECT_EQ(m->PpmFindContext(), kNone);
}

// Type 12 has 2750 symbol nodes. Filler contexts take them all, with the
// context under test made last (the lowest node number, which the reclaim
// cursor reaches first); one more escape then reclaims from it.
struct ReclaimCase {
  const char* name;
  std::vector<std::pair<uint8_t, uint16_t>> before;  // symbol and count, in list order
  std::vector<std::pair<uint8_t, uint16_t>> after;
  unsigned total, lowCount, novel;
};

TEST(PpmReclaim, DropsTheRarestSymbolsOfTheNextContext) {
  const std::vector<ReclaimCase> cases = {
      {"all smallest: the last symbol stays", {{'a', 1}, {'b', 1}, {'c', 1}, {'d', 1}}, {{'d', 1}}, 1, 1, 0},
      {"counts above the smallest divided by it + 1",
       {{'a', 1}, {'b', 1}, {'c', 5}, {'d', 3}, {'e', 1}},
       {{'c', 2}, {'d', 1}},
       3,
       2,
       1},
      {"context node above the smallest keeps its place",
       {{'a', 4}, {'b', 2}, {'c', 2}, {'d', 7}},
       {{'a', 1}, {'d', 2}},
       3,
       2,
       1},
  };
  for (const ReclaimCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto m = NewModel(2);
    std::vector<uint16_t> fillers;
    for (uint8_t h = 1; h <= 12; ++h) fillers.push_back(Make(*m, {h}, 1, 0));
    const uint16_t ctx = Make(*m, {0xEE, 0xEE}, 2, tc.before[0].first);
    for (const auto& [s, n] : tc.before)
      for (uint16_t i = (s == tc.before[0].first ? 1 : 0); i < n; ++i) Teach(*m, ctx, s);
    ASSERT_EQ(Symbols(*m, ctx), tc.before);
    unsigned f = 0;
    uint8_t next = 1;
    while (m->FreeNodes() > 0) {
      Teach(*m, fillers[f], next);
      if (++next == 0) ++f, next = 1;
    }
    const uint16_t trigger = fillers.back();
    ASSERT_LT(m->total[trigger], 200);
    const unsigned held = static_cast<unsigned>(tc.before.size() - tc.after.size());
    Teach(*m, trigger, 0xFF);
    EXPECT_EQ(m->reclaims, 1u);
    EXPECT_EQ(Symbols(*m, ctx), tc.after);
    EXPECT_EQ(m->total[ctx], tc.total);
    EXPECT_EQ(m->lowCount[ctx], tc.lowCount);
    EXPECT_EQ(m->novel[ctx], tc.novel);
    EXPECT_EQ(m->FreeNodes(), held - 1);  // the freed nodes, less the new one
  }
}

TEST(PpmUpdate, HalvesTheCountsOfAContextSeenMoreThan7999Times) {
  auto m = NewModel(0);
  const uint16_t ctx = Make(*m, {9}, 1, 'x');
  Teach(*m, ctx, 'y');
  Teach(*m, ctx, 'z');
  while (m->total[ctx] < 7999) Teach(*m, ctx, 'x');
  ASSERT_EQ(m->count[ctx], 7997);
  Teach(*m, ctx, 'x');
  // Total 8000: x 7998 -> 3999 (the adapt rule never fired on the way);
  // y and z keep their count of 1.
  EXPECT_EQ(Symbols(*m, ctx), (std::vector<std::pair<uint8_t, uint16_t>>{{'x', 3999}, {'y', 1}, {'z', 1}}));
  EXPECT_EQ(m->total[ctx], 4001);
  EXPECT_EQ(m->lowCount[ctx], 2);
  EXPECT_EQ(m->novel[ctx], 2);
}

}  // namespace
}  // namespace qel
