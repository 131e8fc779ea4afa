// Compiled by the build's tests, never linked: a property buffer smaller than
// PROPERTY_VALUE_MAX must not compile (as on the device), a full one must.
#include <cutils/properties.h>

int read_property(char *unknown_size) {
#ifdef ORV_SMALL_BUFFER
    char value[PROPERTY_VALUE_MAX - 1];
#else
    char value[PROPERTY_VALUE_MAX];
#endif
    // A pointer of unknown extent passes, as on the device.
    return property_get("persist.uac.dump", value, "0") + property_get("persist.uac.dump", unknown_size, "0");
}
