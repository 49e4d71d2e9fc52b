// The guard of an operation body: an unexpected exception (a failure that does not arrive as an
// error record) becomes the logged error code 4 "Got exception: %@ : %@", written at fault level
// too, and goes to the operation's own clean-up and reply. It is not raised again: a root
// service with other clients' work in flight must not end for one operation's fault.
#pragma once

#include <exception>
#include <string>

#include "ZTError.h"

template <class Body, class OnException>
void ZTRunGuarded(const char* routine, Body&& body, OnException&& onException) {
    std::string what;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    std::string description =
        ZTFormat("Got exception: %@ : %@", what, std::string("(no call stack symbols)"));
    FKErrorPtr error = _CreateAndLogErrorV(routine, __LINE__, ZTInstallerErrorDomain, 4, nullptr,
                                           nullptr, &description);
    os_log_fault(ZTFaultLog(), "%s: %s", routine, description);
    onException(error);
}
