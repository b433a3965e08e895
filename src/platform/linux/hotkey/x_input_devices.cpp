/*
 * Asks the X server about its XInput 2 devices and keeps nothing between calls, so each answer
 * holds for the devices attached at that moment. use_xinput2 has to run first on a connection. A
 * master keyboard's id, such as core_keyboard returns, is what the list functions filter on;
 * physical_keyboards takes the list from slave_keyboards and drops the XTest ones.
 */
#include "platform/linux/hotkey/x_input_devices.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

namespace platform {

int use_xinput2(Display* display) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return 0;
    int major = 2, minor = 2;
    // The call replaces the 2.2 asked for with the version the server agrees to, so a server with
    // only 2.0 passes too.
    return XIQueryVersion(display, &major, &minor) == Success && major >= 2 ? opcode : 0;
}

bool is_xtest_device(Display* display, int device_id) {
    // With True the atom is looked up, not created: if nobody has interned the name, no device can
    // carry the property.
    const Atom property = XInternAtom(display, "XTEST Device", True);
    if (property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length 1 counts 32-bit units, so up to four bytes may come back; items == 1 below
    // accepts only a single byte.
    const Status status =
        XIGetProperty(display, device_id, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data);
    const bool xtest = status == Success && type != None && format == 8 && items == 1 && data && data[0] != 0;
    if (data) XFree(data);
    return xtest;
}

std::vector<int> slave_keyboards(Display* display, int master) {
    std::vector<int> out;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (!devices) return out;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices[i];
        if (d.use == XISlaveKeyboard && d.attachment == master) out.push_back(d.deviceid);
    }
    XIFreeDeviceInfo(devices);
    return out;
}

std::vector<int> physical_keyboards(Display* display, int master) {
    std::vector<int> out = slave_keyboards(display, master);
    std::erase_if(out, [&](int id) { return is_xtest_device(display, id); });
    return out;
}

int core_keyboard(Display* display) {
    // A client pointer that nobody chose reads as 0: the server then uses the first master
    // pointer, the core one.
    int chosen = 0;
    XIGetClientPointer(display, None, &chosen);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
    if (!devices) return 0;
    int keyboard = 0;
    for (int i = 0; i < count && keyboard == 0; ++i)
        if (devices[i].use == XIMasterPointer && (chosen == 0 || devices[i].deviceid == chosen))
            keyboard = devices[i].attachment;  // a master pointer's attachment is its keyboard
    XIFreeDeviceInfo(devices);
    return keyboard;
}

}  // namespace platform
