// Error domains and user-info keys of the installed-content library.
#pragma once

extern const char* const ZTInstallerErrorDomain;         // "ZTInstallerErrorDomain"
extern const char* const ZTContainerManagerErrorDomain;  // "ZTContainerManagerErrorDomain"
extern const char* const ZTInstallerDeltaErrorDomain;    // "ZTInstallerDeltaErrorDomain"
extern const char* const ZTFunctionNameErrorKey;         // "FunctionName"
extern const char* const ZTSourceFileLineErrorKey;       // "SourceFileLine"
