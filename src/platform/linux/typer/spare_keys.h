#pragma once
// Which characters the spare key codes hold while we type, and which to bind next. No X here:
// key codes and keysyms are plain numbers, so the choice can be tested on its own.
//
// A slot is one level of one spare key code (the plain level, or the level with Shift). A slot
// whose keysym changes while a key event of ours that used it may still be waiting in the
// target would be read with the new keysym: the caller confirms that the target has read those
// events before it applies a plan that changes such a slot.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::spare_keys {

using Sym = std::uint32_t;  // an X keysym; 0 is none
inline constexpr Sym kNone = 0;

struct Slot {
    std::uint8_t code = 0;
    int level = 0;
};

struct Change {
    Slot slot;
    Sym from = kNone, to = kNone;
};

class Table {
public:
    Table(std::vector<std::uint8_t> codes, int levels);

    int levels() const { return levels_; }
    const std::vector<std::uint8_t>& codes() const { return codes_; }
    std::size_t capacity() const { return syms_.size(); }

    std::optional<Slot> find(Sym sym) const;
    Sym at(Slot slot) const { return syms_[index(slot)]; }
    // What the key code should hold at `level`: its own keysym, or the other level's when that
    // level is free, so that a free level never types nothing.
    Sym row_entry(std::uint8_t code, int level) const;

    // The slots to change so that the first `capacity()` distinct keysyms of `upcoming` (the
    // keysyms still to type that the keyboard lacks, in order) are all bound. Slots holding a
    // keysym that is not among them are reused, the least recently used first. Not applied.
    std::vector<Change> plan(std::span<const Sym> upcoming) const;
    void apply(std::span<const Change> changes);

    // A key event of ours used the slot: it stays pending until the target has read it.
    void touch(Slot slot) {
        used_[index(slot)] = ++clock_;
        pending_[index(slot)] = true;
    }
    bool pending(Slot slot) const { return pending_[index(slot)]; }
    bool any_pending() const;
    // The target has read every key event sent so far.
    void settle() { pending_.assign(pending_.size(), false); }

    // Fewer levels per key code (the keyboard cannot type the others); empties every slot.
    void set_levels(int levels);
    void clear();

private:
    std::size_t index(Slot s) const;

    std::vector<std::uint8_t> codes_;
    int levels_;
    std::vector<Sym> syms_;
    std::vector<std::uint64_t> used_;
    std::vector<bool> pending_;
    std::uint64_t clock_ = 0;
};

}  // namespace platform::spare_keys
