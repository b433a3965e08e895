/*
 * Keeps a flat array of keysyms, one entry per level of each spare key code, with its last use and
 * pending flag in arrays of the same indexing. Planning only computes changes; applying them
 * updates the arrays and sends nothing to the server. The caller therefore plans, waits for
 * pending slots that would be overwritten, applies, then writes the rows out.
 */
#include "platform/linux/typer/spare_keys.h"

#include <algorithm>
#include <unordered_set>

namespace platform::spare_keys {

Table::Table(std::vector<std::uint8_t> codes, int levels) : codes_(std::move(codes)), levels_(levels) {
    clear();
}

void Table::set_levels(int levels) {
    levels_ = levels;
    clear();
}

// The use clock keeps running, so later touches still get rising numbers.
void Table::clear() {
    syms_.assign(codes_.size() * static_cast<std::size_t>(levels_), kNone);
    used_.assign(syms_.size(), 0);
    pending_.assign(syms_.size(), false);
}

bool Table::any_pending() const {
    return std::find(pending_.begin(), pending_.end(), true) != pending_.end();
}

// The code must be one of the table's own; another would index past the end.
std::size_t Table::index(Slot s) const {
    const auto at = std::find(codes_.begin(), codes_.end(), s.code) - codes_.begin();
    return static_cast<std::size_t>(at) * static_cast<std::size_t>(levels_) + static_cast<std::size_t>(s.level);
}

std::optional<Slot> Table::find(Sym sym) const {
    if (sym == kNone) return std::nullopt;
    const auto it = std::find(syms_.begin(), syms_.end(), sym);
    if (it == syms_.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(it - syms_.begin());
    const auto per = static_cast<std::size_t>(levels_);
    // With 4 levels, index 6 is the second code (6 / 4 = 1) at level 2 (6 % 4).
    return Slot{codes_[i / per], static_cast<int>(i % per)};
}

Sym Table::row_entry(std::uint8_t code, int level) const {
    const Slot own{code, std::min(level, levels_ - 1)};
    if (Sym s = at(own); s != kNone) return s;
    for (int l = 0; l < levels_; ++l)
        if (Sym s = at({code, l}); s != kNone) return s;
    return kNone;
}

std::vector<Change> Table::plan(std::span<const Sym> upcoming) const {
    std::unordered_set<Sym> wanted;
    std::vector<Sym> missing;  // wanted but not bound, in the order they are needed
    for (Sym s : upcoming) {
        // Stopping at capacity keeps later keysyms from displacing nearer ones, and leaves enough
        // free slots for all the missing.
        if (wanted.size() == syms_.size()) break;
        if (s == kNone || !wanted.insert(s).second) continue;
        if (!find(s)) missing.push_back(s);
    }
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < syms_.size(); ++i)
        if (syms_[i] == kNone || !wanted.contains(syms_[i])) free.push_back(i);
    // Empty slots first, then the one typed longest ago: its events are the likeliest to have
    // been read already.
    std::stable_sort(free.begin(), free.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(syms_[a] != kNone, used_[a]) < std::pair(syms_[b] != kNone, used_[b]);
    });
    std::vector<Change> out;
    const auto per = static_cast<std::size_t>(levels_);
    for (std::size_t k = 0; k < missing.size() && k < free.size(); ++k) {
        const std::size_t i = free[k];
        out.push_back({{codes_[i / per], static_cast<int>(i % per)}, syms_[i], missing[k]});
    }
    return out;
}

void Table::apply(std::span<const Change> changes) {
    for (const Change& c : changes) {
        const std::size_t i = index(c.slot);
        syms_[i] = c.to;
        // No key event has used the new keysym yet, so nothing is left to wait for.
        used_[i] = 0;
        pending_[i] = false;
    }
}

}  // namespace platform::spare_keys
