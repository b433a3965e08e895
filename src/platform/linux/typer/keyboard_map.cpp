// What the keys of the keyboard type, read from the server's XKB map.
#include "platform/linux/hotkey/grabbed_keys.h"
#include "platform/linux/typer/mapping_write.h"
#include "platform/linux/typer/service.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform::xtest {
namespace {

// The group a key reads for the keyboard's group, by the key's rule for groups it lacks.
int effective_group(unsigned char info, int groups, int active) {
    if (active < groups) return active;
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: return groups - 1;
        case XkbRedirectIntoRange: {
            const int to = XkbOutOfRangeGroupNumber(info);
            return to < groups ? to : 0;
        }
        default: return active % groups;
    }
}

}  // namespace

// What a key types in a group with these modifiers, by its key type.
KeySym typed_sym(XkbDescPtr xkb, int kc, int group, unsigned mods) {
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0) return NoSymbol;
    const int g = effective_group(XkbKeyGroupInfo(xkb, kc), groups, group);
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, g);
    int level = 0;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& e = type->map[i];
        if (e.active && e.mods.mask == (mods & type->mods.mask)) {
            level = e.level;
            break;
        }
    }
    return level < XkbKeyGroupWidth(xkb, kc, g) ? XkbKeySymEntry(xkb, kc, level, g) : NoSymbol;
}

unsigned XTestKeyboardService::level_mods(int level) const {
    return ((level & 1) ? unsigned{ShiftMask} : 0u) | ((level & 2) ? level3_mods_ : 0u);
}

Key XTestKeyboardService::slot_key(const sk::Slot& slot) const {
    return {slot.code, -1, (slot.level & 1) != 0, (slot.level & 2) != 0};
}

// The keys of the keyboard by what they type: every layout group, plain and with Shift, the
// active group first. Spare key codes of ours are not the keyboard's. A keymap replaced since
// our last insertion (setxkbmap) took our bindings with it: the spare codes are found anew.
void XTestKeyboardService::read_keyboard(const XkbStateRec& state) {
    direct_.clear();
    shift_ = 0;
    level3_ = 0;
    level3_mods_ = 0;
    XkbDescPtr xkb = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb) return;
    const unsigned locked = state.locked_mods & ~static_cast<unsigned>(LockMask);
    int groups = 1;
    for (int kc = min_; kc <= max_; ++kc) groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));
    groups_ = groups;

    for (int kc = min_; kc <= max_; ++kc) {
        const KeySym plain = typed_sym(xkb, kc, state.group, locked);
        if (plain == XK_Shift_L || (plain == XK_Shift_R && shift_ == 0)) shift_ = static_cast<KeyCode>(kc);
        const unsigned mods = xkb->map->modmap ? xkb->map->modmap[kc] : 0u;
        if (plain == XK_ISO_Level3_Shift && level3_ == 0 && mods != 0 && !(mods & ShiftMask)) {
            level3_ = static_cast<KeyCode>(kc);
            level3_mods_ = mods;
        }
    }

    const auto& codes = spare_->codes();
    bool ours = true;
    for (std::uint8_t code : codes)
        for (int level = 0; level < spare_->levels(); ++level)
            ours = ours && typed_sym(xkb, code, state.group, level_mods(level)) == spare_->row_entry(code, level);
    if (!ours) {
        std::vector<std::uint8_t> pool;
        for (int kc = min_; kc <= max_; ++kc)
            if (XkbKeyNumGroups(xkb, kc) == 0 || XkbKeyNumSyms(xkb, kc) == 0) pool.push_back(static_cast<std::uint8_t>(kc));
        spare_.emplace(std::move(pool), spare_->levels());
        unread_.clear();
    }

    // Each spare key code holds four keysyms (plain, Shift, AltGr, Shift+AltGr) where the
    // keyboard has the keys and the key type for them, two without AltGr, one without Shift: the
    // more it holds, the fewer times a text changes the keymap (every window rebuilds its own
    // each time, and the window manager rereads its shortcuts).
    const bool four = level3_ != 0 && mapping_write::four_level_type(xkb, level3_mods_) >= 0;
    const int can = shift_ == 0 ? 1 : four ? 4 : 2;
    if (spare_->levels() > can) spare_->set_levels(can);
    // A key that our hotkey grabs in this state would go to the hotkey, not the window: its
    // character goes through a spare key code.
    const auto grabbed = grabbed_keys::all();
    auto is_grabbed = [&](int kc, bool shift) {
        const grabbed_keys::Combo typed{static_cast<unsigned>(kc), shift ? unsigned{ShiftMask} : 0u};
        return std::find(grabbed.begin(), grabbed.end(), typed) != grabbed.end();
    };
    for (int step = 0; step < groups; ++step) {
        const int g = (state.group + step) % groups;
        for (int shift = 0; shift < (shift_ ? 2 : 1); ++shift) {
            for (int kc = min_; kc <= max_; ++kc) {
                if (std::find(spare_->codes().begin(), spare_->codes().end(), kc) != spare_->codes().end()) continue;
                if (is_grabbed(kc, shift == 1)) continue;
                const KeySym sym = typed_sym(xkb, kc, g, locked | (shift ? ShiftMask : 0));
                if (sym != NoSymbol) direct_.try_emplace(sym, Key{static_cast<KeyCode>(kc), g, shift == 1});
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

}  // namespace platform::xtest
