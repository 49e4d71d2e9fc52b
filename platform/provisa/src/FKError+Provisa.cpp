/*
 * Moves errors from CRErrorDomain to PVErrorDomain, keeping the code and attaching the original;
 * null and other domains pass through unchanged.
 */
#include "provisa/FKError+Provisa.h"
#include "provisa/ProvisaConstants.h"

FKErrorPtr translateCRErrorToPVError(const FKErrorPtr& error) {
    if (!error || error->domain() != CRErrorDomain) return error;
    FKDictionary info;
    info[FKUnderlyingErrorKey] = FKValue(FKObjectPtr(error));
    return FKError::errorWithDomain(PVErrorDomain, error->code(), std::move(info));
}
