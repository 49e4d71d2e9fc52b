// The daemon's two cloud containers (made once, kept for the life of the process) and the share
// calls of a container: accepting an invitation and resolving a share URL.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cirrak/CRContainer.h"
#include "cirrak/CRShare.h"
#include "cirrak/CRShareMetadata.h"
#include "fundra/FKError.h"

// The private container (production, zone-wide protection) and its identifier.
CRContainerPtr PVDCirrakContainer();
std::string PVDCirrakContainerID();
// The container of the public service catalogue (production, no options).
CRContainerPtr PVDPublicCirrakContainer();
std::string PVDPublicCirrakContainerID();

// acceptShareWithShareMetadata:completion: — no metadata answers PVErrorDomain 1.
void acceptShareWithShareMetadata(const CRContainerPtr& container,
                                  const CRShareMetadataPtr& shareMetadata,
                                  std::function<void(CRSharePtr, FKErrorPtr)> completion);
// fetchShareMetadataForShareURL:withShareToken:completion: — no URL answers PVErrorDomain 1. The
// token is never logged.
void fetchShareMetadataForShareURL(const CRContainerPtr& container, const std::string& shareURL,
                                   const std::string& shareToken,
                                   std::function<void(CRShareMetadataPtr, FKErrorPtr)> completion);
