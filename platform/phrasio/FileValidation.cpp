#include "phrasio/Context.h"
#include "phrasio/File.h"

namespace vesk::phrasio {

void File::Validate(Context& context) {
    (void)context;
}

}  // namespace vesk::phrasio
