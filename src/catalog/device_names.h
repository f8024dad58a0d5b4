// The names of watch models, read from what `irecovery --devices` prints: one model a line,
// "<product type> <board> <board id> <chip id> <name...>".
#ifndef ORRELIN_CATALOG_DEVICE_NAMES_H_
#define ORRELIN_CATALOG_DEVICE_NAMES_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orrelin {

// Product type -> name. A line counts when it has at least five white-space separated fields
// (a carriage return is white space) and its first begins with "Watch"; the name is the
// fields from the fifth on, joined by single blanks. A later line for the same product type
// replaces an earlier one.
std::map<std::string, std::string, std::less<>> deviceNames(std::string_view output);

}  // namespace orrelin

#endif  // ORRELIN_CATALOG_DEVICE_NAMES_H_
