// Which characters the spare key codes hold while typing: the next ones needed stay bound,
// free and least recently typed slots are reused first, and a slot typed since the window
// last read our keys is reported as such.
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/typer/spare_keys.h"

namespace {

using namespace platform::spare_keys;

std::vector<Sym> syms(std::initializer_list<Sym> s) { return s; }

TEST(SpareKeys, PlanBindsTheFirstDistinctMissingCharactersUpToCapacity) {
    Table t({10, 20}, 2);
    ASSERT_EQ(t.capacity(), 4u);
    const auto upcoming = syms({'a', 'b', 'a', 'c', 'd', 'e', 'f'});
    const auto plan = t.plan(upcoming);
    ASSERT_EQ(plan.size(), 4u);
    std::vector<Sym> bound;
    for (const auto& c : plan) {
        EXPECT_EQ(c.from, kNone);
        bound.push_back(c.to);
    }
    EXPECT_EQ(bound, syms({'a', 'b', 'c', 'd'}));
    t.apply(plan);
    for (Sym s : {'a', 'b', 'c', 'd'}) EXPECT_TRUE(t.find(s)) << char(s);
    EXPECT_FALSE(t.find('e'));
    // Each key code types its own keysyms; a free level repeats the other one.
    EXPECT_EQ(t.row_entry(10, 0), Sym('a'));
    EXPECT_EQ(t.row_entry(10, 1), Sym('b'));
}

TEST(SpareKeys, KeepsWhatIsNeededSoonAndReusesTheSlotTypedLongestAgo) {
    Table t({10, 20}, 2);
    t.apply(t.plan(syms({'a', 'b', 'c', 'd'})));
    t.touch(*t.find('a'));
    t.touch(*t.find('c'));
    t.touch(*t.find('b'));
    // Next: b, then x; a, c and d are not needed soon. d was never typed, then a is the oldest.
    const auto plan = t.plan(syms({'b', 'x', 'y'}));
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].from, Sym('d'));
    EXPECT_EQ(plan[0].to, Sym('x'));
    EXPECT_EQ(plan[1].from, Sym('a'));
    EXPECT_EQ(plan[1].to, Sym('y'));
    EXPECT_FALSE(t.pending(plan[0].slot));
    EXPECT_TRUE(t.pending(plan[1].slot)) << "a was typed and not read yet";
    t.apply(plan);
    EXPECT_TRUE(t.find('b'));
    EXPECT_TRUE(t.find('c'));
    EXPECT_FALSE(t.find('a'));
}

TEST(SpareKeys, SettledSlotsAreNoLongerPendingAndNothingChangesWhenAllIsBound) {
    Table t({10}, 2);
    t.apply(t.plan(syms({'a', 'b'})));
    t.touch(*t.find('a'));
    EXPECT_TRUE(t.any_pending());
    t.settle();
    EXPECT_FALSE(t.any_pending());
    EXPECT_TRUE(t.plan(syms({'b', 'a', 'b'})).empty());
}

TEST(SpareKeys, FewerLevelsEmptyTheTableAndNoKeyCodesBindNothing) {
    Table t({10, 20}, 2);
    t.apply(t.plan(syms({'a', 'b', 'c'})));
    t.set_levels(1);
    EXPECT_EQ(t.capacity(), 2u);
    EXPECT_FALSE(t.find('a'));
    EXPECT_EQ(t.row_entry(10, 0), kNone);
    Table none({}, 2);
    EXPECT_TRUE(none.plan(syms({'a'})).empty());
}

}  // namespace
