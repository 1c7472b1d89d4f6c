// The snapshot on its own: entries kept in row identity order through puts, removals and
// compaction, with byte-exact values and a name scan that never matches a null or a removed entry.
#include "store/snapshot.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace qalvenor::store {
namespace {

using Entry = EntryView;
using Owned = qalvenor::Entry;

Owned Own(const Entry& e) {
  return e.Owned();
}

Entry View(const Owned& o) {
  return o.View();
}

// The live entries in index order, as (rowid, fields).
std::vector<std::pair<std::int64_t, Owned>> LiveEntries(const Snapshot& s) {
  std::vector<std::pair<std::int64_t, Owned>> out;
  // NextLive may return the very index it is given, so the loop has to ask from i + 1; asking from
  // i would stay on the same entry forever.
  for (std::size_t i = s.NextLive(0); i != Snapshot::npos; i = s.NextLive(i + 1)) {
    out.emplace_back(s.RowId(i), Own(s.GetEntry(i)));
  }
  return out;
}

TEST(Snapshot, KeepsValuesByteForByteWithNullsAndEmptyTexts) {
  Snapshot s;
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "a".
  const std::string nul("a\0b", 3);
  const std::string big(70000, 'x');
  s.Append(1, {nul, std::nullopt, ""});
  s.Append(5, {"", big, "\xff\xfe"});
  EXPECT_EQ(s.Live(), 2u);
  EXPECT_EQ(s.Get(0, FieldId::Name), Value(nul));
  EXPECT_EQ(s.Get(0, FieldId::Phone), std::nullopt);
  EXPECT_EQ(s.Get(0, FieldId::Address), Value(""));
  EXPECT_EQ(s.Get(1, FieldId::Phone)->size(), big.size());
  EXPECT_EQ(s.Get(1, FieldId::Address), Value("\xff\xfe"));
  // Find turns a row identity into an index: 5 is the second entry, so index 1. Identity 3 falls
  // between the stored 1 and 5 and must not yield a neighbour.
  EXPECT_EQ(s.Find(5), 1u);
  EXPECT_EQ(s.Find(3), Snapshot::npos);
}

TEST(Snapshot, PutReplacesRevivesAndInsertsInRowidOrder) {
  Snapshot s;
  s.Append(10, {"ten", "", ""});
  s.Append(20, {"twenty", "", ""});
  EXPECT_EQ(s.Put(20, {"twenty again", "2", std::nullopt}), 1u);
  EXPECT_EQ(s.Get(1, FieldId::Name), Value("twenty again"));
  s.Remove(1);
  EXPECT_EQ(s.Live(), 1u);
  // The removed entry still holds its place, so putting identity 20 again brings index 1 back to
  // life and the live count goes from 1 to 2.
  EXPECT_EQ(s.Put(20, {"revived", "", ""}), 1u);
  EXPECT_EQ(s.Live(), 2u);
  // An insert shifts what follows: 15 takes index 1 and pushes 20 to 2, so 30 lands at 3, and 1
  // then moves all of them up. An index kept from before an insert may therefore name another
  // entry.
  EXPECT_EQ(s.Put(15, {"fifteen", "", ""}), 1u);
  EXPECT_EQ(s.Put(30, {"thirty", "", ""}), 3u);
  EXPECT_EQ(s.Put(1, {"one", "", ""}), 0u);
  std::vector<std::int64_t> rowids;
  for (const auto& [rowid, fields] : LiveEntries(s)) rowids.push_back(rowid);
  EXPECT_EQ(rowids, (std::vector<std::int64_t>{1, 10, 15, 20, 30}));
}

TEST(Snapshot, RemoveLeavesATombstoneThatMovesAndScansSkip) {
  Snapshot s;
  // Identity is i + 1 and the phone text is i, so the phone searched for below equals the index
  // expected.
  for (int i = 0; i < 5; ++i) s.Append(i + 1, {"same", std::to_string(i), ""});
  s.Remove(0);
  s.Remove(2);
  s.Remove(2);  // twice is once
  EXPECT_EQ(s.Live(), 3u);
  EXPECT_EQ(s.Slots(), 5u);
  // NextLive counts its starting index and PrevLive does not: PrevLive(3) gives 1 although 3
  // itself is live, having passed over the removed 2.
  EXPECT_EQ(s.NextLive(0), 1u);
  EXPECT_EQ(s.NextLive(2), 3u);
  EXPECT_EQ(s.PrevLive(3), 1u);
  EXPECT_EQ(s.PrevLive(1), Snapshot::npos);
  EXPECT_EQ(s.ScanFirstField(0, "same"), 1u);
  EXPECT_EQ(s.ScanFirstField(2, "same"), 3u);
  EXPECT_EQ(s.ScanField(2, FieldId::Phone, "4"), 4u);
  // The text "2" was stored only at index 2, which is removed, so its old value must not be found.
  EXPECT_EQ(s.ScanField(0, FieldId::Phone, "2"), Snapshot::npos);
}

TEST(Snapshot, TheNameScanMatchesExactBytesOnly) {
  Snapshot s;
  s.Append(1, {std::nullopt, "", ""});
  s.Append(2, {"", "", ""});
  s.Append(3, {"سمير", "", ""});
  // The four letters take 8 bytes in UTF-8, so length 9 takes in the NUL as well. This name and
  // the one with a trailing space differ from the plain name by one byte at the end.
  s.Append(4, {std::string("سمير\0", 9), "", ""});
  s.Append(5, {"سمير ", "", ""});
  s.Append(6, {"abcdefghijklmnopq", "", ""});
  EXPECT_EQ(s.ScanFirstField(0, ""), 1u) << "a null is no empty text";
  EXPECT_EQ(s.ScanFirstField(0, "سمير"), 2u);
  EXPECT_EQ(s.ScanFirstField(0, std::string_view("سمير\0", 9)), 3u);
  EXPECT_EQ(s.ScanFirstField(0, "abcdefghijklmnopq"), 5u);
  // The two names are 17 bytes long and differ in the last byte, so a comparison that stopped
  // after 16 bytes would wrongly match here.
  EXPECT_EQ(s.ScanFirstField(0, "abcdefghijklmnopr"), Snapshot::npos);
  EXPECT_EQ(s.ScanFirstField(0, "سمي"), Snapshot::npos);
}

TEST(Snapshot, WorthCompactingOnceTombstonesOrDeadBytesPile_up) {
  Snapshot few;
  for (int i = 0; i < 2000; ++i) few.Append(i, {"n", "p", "a"});
  for (std::size_t i = 0; i < 1000; ++i) few.Remove(i);
  // Half of the slots being tombstones, 1000 of 2000, is not yet enough; 1200 of 2000 is.
  EXPECT_FALSE(few.WorthCompacting());
  for (std::size_t i = 1000; i < 1200; ++i) few.Remove(i);
  EXPECT_TRUE(few.WorthCompacting());

  Snapshot edited;
  const std::string big(100000, 'q');
  edited.Append(1, {"n", big, ""});
  // Each Put of the same identity leaves the former text behind as dead bytes. Nine of them leave
  // about 900,000, still tolerated; ten more bring it to about 1,900,000, which is not. There is
  // one slot throughout, so tombstones play no part.
  for (int i = 0; i < 9; ++i) edited.Put(1, {"n", big, ""});
  EXPECT_FALSE(edited.WorthCompacting());
  for (int i = 0; i < 10; ++i) edited.Put(1, {"n", big, ""});
  EXPECT_TRUE(edited.WorthCompacting());
  edited.Compact();
  EXPECT_FALSE(edited.WorthCompacting());
  // Of the 20 copies written, one may remain; the 64 bytes are room for the short fields and small
  // extras.
  EXPECT_LT(edited.BufferBytes(), big.size() + 64);
  EXPECT_EQ(edited.Get(0, FieldId::Phone)->size(), big.size());
}

// Random puts, removals and compactions against an ordered map of the same entries.
TEST(Snapshot, RandomChangesMatchAnOrderedMap) {
  // A fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937 random(20240601);
  Snapshot s;
  std::map<std::int64_t, Owned> expected;
  auto text = [&](std::size_t max) {
    std::string t(random() % (max + 1), '\0');
    for (char& c : t) c = static_cast<char>(random() & 0xff);
    return t;
  };
  auto entry = [&]() {
    Owned o;
    for (const FieldId f : kFieldIds) {
      // About one field in eight is left null and about one text in sixteen may reach 3000 bytes,
      // which lets dead bytes build up. The texts hold arbitrary bytes, NUL included.
      if (random() % 8 != 0) o[f] = text(random() % 16 == 0 ? 3000 : 12);
    }
    return o;
  };
  int compactions = 0;
  for (int step = 0; step < 20000; ++step) {
    const auto choice = random() % 10;
    if (choice < 5) {
      // With 3000 identities and some 10,000 puts, the same identity comes up again and again, so
      // puts replace, revive and insert.
      const auto rowid = static_cast<std::int64_t>(random() % 3000);
      const Owned o = entry();
      const std::size_t index = s.Put(rowid, View(o));
      EXPECT_EQ(s.RowId(index), rowid);
      expected[rowid] = o;
    } else if (choice < 9 && s.Live() > 0) {
      const std::size_t from = random() % s.Slots();
      std::size_t index = s.NextLive(from);
      // Nothing live at or after `from` means that a live entry lies before it, since Live() is
      // above zero. The index is thus valid for RowId, which is read before the removal.
      if (index == Snapshot::npos) index = s.PrevLive(from);
      expected.erase(s.RowId(index));
      s.Remove(index);
    } else if (s.WorthCompacting()) {
      s.Compact();
      ++compactions;
      // Compaction drops the tombstones, so each remaining slot is live.
      EXPECT_EQ(s.Slots(), s.Live());
    }
    ASSERT_EQ(s.Live(), expected.size());
  }
  std::vector<std::pair<std::int64_t, Owned>> want(expected.begin(), expected.end());
  EXPECT_EQ(LiveEntries(s), want);
  s.Compact();
  EXPECT_EQ(LiveEntries(s), want);
  // Without this the test could pass with no compaction ever run among the random steps.
  EXPECT_GT(compactions, 0);
}

}  // namespace
}  // namespace qalvenor::store
