// The base class of a diagnostic extension's principal object. The diagnostics host calls
// attachmentsForParameters with the problem report's parameters when a report is filed; the
// call may block while the extension gathers its files.
#pragma once

#include <memory>
#include <vector>

#include "faultscope/PHAttachmentItem.h"
#include "fundra/FKValue.h"

class PHExtensionProvider {
  public:
    virtual ~PHExtensionProvider();
    // The attachments for a report with these parameters (possibly none).
    virtual std::vector<std::shared_ptr<PHAttachmentItem>> attachmentsForParameters(
        const FKDictionary& parameters);
};
