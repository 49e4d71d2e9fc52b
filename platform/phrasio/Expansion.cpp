#include "phrasio/Context.h"
#include "phrasio/File.h"

namespace vesk::phrasio {

JSONObj File::ExpandAsDAG(Context& context, bool evaluateConditions, bool expandOptions,
                          CATExpansionType type) const {
    (void)context;
    (void)evaluateConditions;
    (void)expandOptions;
    (void)type;
    return {};
}

}  // namespace vesk::phrasio
