/*
 * Defines the constant strings for three error domains and two error keys, so other code shares
 * one definition.
 */
#include "inventra/ZTErrors.h"

const char* const ZTInstallerErrorDomain = "ZTInstallerErrorDomain";
const char* const ZTContainerManagerErrorDomain = "ZTContainerManagerErrorDomain";
const char* const ZTInstallerDeltaErrorDomain = "ZTInstallerDeltaErrorDomain";
const char* const ZTFunctionNameErrorKey = "FunctionName";
const char* const ZTSourceFileLineErrorKey = "SourceFileLine";
