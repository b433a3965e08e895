#include "platform/linux/typer/mapping_write.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/linux/hotkey/x_input_devices.h"
#include "platform/linux/x_errors.h"

namespace platform::xtest::mapping_write {
namespace {

constexpr unsigned kParts = XkbKeyTypesMask | XkbKeySymsMask;

struct FreeDesc {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using Desc = std::unique_ptr<XkbDescRec, FreeDesc>;

bool same_type(const XkbKeyTypeRec& a, const XkbKeyTypeRec& b) {
    if (a.mods.mask != b.mods.mask || a.num_levels != b.num_levels || a.map_count != b.map_count ||
        (a.preserve == nullptr) != (b.preserve == nullptr))
        return false;
    for (int i = 0; i < a.map_count; ++i) {
        const XkbKTMapEntryRec &x = a.map[i], &y = b.map[i];
        if (x.active != y.active || x.level != y.level || x.mods.mask != y.mods.mask) return false;
        if (a.preserve && a.preserve[i].mask != b.preserve[i].mask) return false;
    }
    return true;
}

// Whether the key types the same in both maps: its groups, their key types, its keysyms.
bool same_key(XkbDescPtr a, XkbDescPtr b, int kc) {
    const int groups = XkbKeyNumGroups(a, kc);
    if (groups != XkbKeyNumGroups(b, kc) || XkbKeyGroupInfo(a, kc) != XkbKeyGroupInfo(b, kc) ||
        XkbKeyGroupsWidth(a, kc) != XkbKeyGroupsWidth(b, kc))
        return false;
    for (int g = 0; g < groups; ++g)
        if (!same_type(*XkbKeyKeyType(a, kc, g), *XkbKeyKeyType(b, kc, g))) return false;
    const KeySym* syms = XkbKeySymsPtr(a, kc);
    return std::equal(syms, syms + XkbKeyNumSyms(a, kc), XkbKeySymsPtr(b, kc));
}

// The request goes to every keyboard attached to the core one. A keyboard given a keymap of
// its own (setxkbmap -device) must not get the core keyboard's keys in between.
bool keyboards_agree(Display* d, XkbDescPtr core, const std::vector<Row>& rows) {
    if (!use_xinput2(d)) return true;
    const int lo = rows.front().code, hi = rows.back().code;
    std::array<bool, 256> written{};
    for (const Row& r : rows) written[r.code] = true;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    if (!devices) return false;
    bool agree = true;
    for (int i = 0; i < count && agree; ++i) {
        if (devices[i].use != XISlaveKeyboard || devices[i].attachment != core->device_spec) continue;
        const Desc own(XkbGetMap(d, kParts, static_cast<unsigned>(devices[i].deviceid)));
        agree = own && own->min_key_code <= lo && hi <= own->max_key_code;
        for (int kc = lo; agree && kc <= hi; ++kc)
            agree = written[static_cast<std::size_t>(kc)] || same_key(core, own.get(), kc);
    }
    XIFreeDeviceInfo(devices);
    return agree;
}

// The rows into the map as read: one group of the two-level type (or the four-level one), which
// a key with one group types in every group. The server makes one group of a core row that
// repeats plain and Shift too; where it picks the alphabetic type instead (a case pair) the two
// differ only under Caps Lock, which is off while we type.
bool put_rows(XkbDescPtr xkb, const std::vector<Row>& rows, int four) {
    for (const Row& r : rows) {
        const bool wide = r.third != NoSymbol;
        if (wide && four < 0) return false;
        const int n = r.plain == NoSymbol ? 0 : wide ? 4 : 2;
        KeySym* syms = XkbResizeKeySyms(xkb, r.code, n);
        if (!syms) return false;
        XkbSymMapRec& key = xkb->map->key_sym_map[r.code];
        const KeySym all[] = {r.plain, r.shifted, r.third, r.fourth};
        std::copy(all, all + n, syms);
        const int type = n == 0 ? XkbOneLevelIndex : wide ? four : XkbTwoLevelIndex;
        std::fill(std::begin(key.kt_index), std::end(key.kt_index), static_cast<unsigned char>(type));
        key.group_info = static_cast<unsigned char>(XkbSetNumGroups(key.group_info, n ? 1 : 0));
        key.width = static_cast<unsigned char>(n);
    }
    return true;
}

// One core request per run of neighbouring codes.
void write_runs(Display* d, const std::vector<Row>& rows, int per) {
    std::vector<KeySym> keysyms;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        keysyms.clear();
        do {
            for (int col = 0; col < per; ++col) keysyms.push_back(col % 2 ? rows[j].shifted : rows[j].plain);
            ++j;
        } while (j < rows.size() && rows[j].code == rows[j - 1].code + 1);
        XChangeKeyboardMapping(d, rows[i].code, per, keysyms.data(), static_cast<int>(j - i));
        i = j;
    }
}

}  // namespace

int four_level_type(XkbDescPtr xkb, unsigned level3) {
    if (!xkb || !xkb->map || level3 == 0 || (level3 & ShiftMask)) return -1;
    const unsigned want[][2] = {{ShiftMask, 1}, {level3, 2}, {ShiftMask | level3, 3}};
    for (int t = 0; t < xkb->map->num_types; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        if (type.num_levels != 4 || type.mods.mask != (ShiftMask | level3)) continue;
        bool all = true;
        for (const auto& [mods, level] : want) {
            bool found = false;
            for (int i = 0; i < type.map_count && !found; ++i)
                found = type.map[i].active && type.map[i].mods.mask == mods && type.map[i].level == level;
            all = all && found;
        }
        if (all) return t;
    }
    return -1;
}

// The rows into one keyboard's map as the server holds it, in one request.
bool write_to(Display* d, unsigned device, const std::vector<Row>& rows, unsigned level3) {
    const Desc xkb(XkbGetMap(d, kParts, device));
    const int lo = rows.front().code, hi = rows.back().code;
    if (!xkb || lo < xkb->min_key_code || hi > xkb->max_key_code ||
        (device == XkbUseCoreKbd && !keyboards_agree(d, xkb.get(), rows)) ||
        !put_rows(xkb.get(), rows, four_level_type(xkb.get(), level3)))
        return false;
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(lo);
    changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
    xkb->device_spec = device;
    x_errors::Trap trap(d);
    XkbChangeMap(d, xkb.get(), &changes);
    return trap.sync() == 0;
}

void write(Display* d, std::vector<Row> rows, int per, unsigned level3, const std::vector<int>& apart) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code == b.code; }),
               rows.end());
    if (rows.empty()) return;
    for (Row& r : rows) {
        if (r.shifted == NoSymbol) r.shifted = r.plain;
        if (r.third != NoSymbol && r.fourth == NoSymbol) r.fourth = r.third;
    }
    // No server grab around the read and the write: one held over these round trips would freeze
    // every other client while this process is stopped. A keymap another client writes in the
    // moment between them would lose the keys in between.
    // A server that takes its keymap from elsewhere (Xwayland) refuses XKB's request but not
    // the core one.
    if (!write_to(d, XkbUseCoreKbd, rows, level3)) write_runs(d, rows, per);
    for (int id : apart) write_to(d, static_cast<unsigned>(id), rows, level3);
}

}  // namespace platform::xtest::mapping_write
