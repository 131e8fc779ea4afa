// Where the host keeps system properties, and a device "reboot" for tests.
//
// Every property is one file named after its key: persist.* under
// <root>/data/property/persistent/, all others under <root>/dev/__properties__/.
// Processes that share the root share the properties.
#pragma once

namespace orvhost::properties {

// Forgets every property that does not survive a reboot (all but persist.*).
void reboot();

// Forgets every property, persist.* too (a factory reset).
void wipe();

}  // namespace orvhost::properties
