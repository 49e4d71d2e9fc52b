/*
 * Describes an object by its class name and address, enclosed in angle brackets.
 */
#include "fundra/FKObject.h"

#include <cstdio>

std::string FKObject::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    std::string out(1, '<');
    out.append(className());
    out.append(buf);
    return out;
}
