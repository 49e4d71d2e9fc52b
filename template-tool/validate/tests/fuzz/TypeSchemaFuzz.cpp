// Type schema YAML from any bytes: the reader must end in load errors, never in a crash, and
// whatever it reads must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "phrasio/Context.h"
#include "phrasio/TypeSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesk::phrasio;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ObjectSchemaPtr schema = ReadTypeSchemaYaml(text, "/fuzz/dialog.Fuzz.catschema");
    Context context;
    schema->Validate(context);
    if (schema->GetLoadErrors().empty()) {
        ReadTypeSchemaYaml(TypeSchemaToYaml(*schema), "/fuzz/dialog.Fuzz.catschema");
    }
    return 0;
}
