/*
 * Converts type schemas to and from a compact binary form and connects that form to files. The
 * data carries no field names, so the reader must take the texts in exactly the order the writer
 * puts them, and a change on one side needs the same change on the other. Unlike the YAML reader,
 * this one is all or nothing: a failure gives null and a reason, which the file function passes to
 * the context.
 */
#include "phrasio/TypeSchemaBinary.h"

#include "phrasio/BinaryStream.h"
#include "phrasio/Context.h"
#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/TypeSchema.h"

namespace vesk::phrasio {

std::string TypeSchemaToBinary(const ObjectSchema& schema) {
    BinaryWriter out(BinaryKind::TypeSchema);
    out.Text(schema.GetName());
    out.Text(schema.GetDescription());
    out.Text(schema.GetBaseType());
    out.Count(schema.GetProperties().size());
    for (const auto& property : schema.GetProperties()) {
        out.Text(property.GetName());
        out.Text(property.GetType());
        out.Text(property.GetDescription());
        // Deprecated comes before the semantic concept here and in the reader; swapping them on
        // one side would exchange the two values without an error.
        out.Text(property.GetDeprecated());
        out.Text(property.GetSemanticConcept());
        out.Text(property.GetDefaultValue());
    }
    return out.Data();
}

ObjectSchemaPtr ReadTypeSchemaBinary(const std::string& data, const std::string& path,
                                     std::string* error) {
    BinaryReader in(data, BinaryKind::TypeSchema);
    auto schema = std::make_shared<ObjectSchema>();
    schema->SetFullPath(path);
    schema->SetName(in.Text());
    schema->SetDescription(in.Text());
    schema->SetBaseType(in.Text());
    uint32_t count = in.Count(24);
    if (count > kMaxTypeSchemaProperties) in.Fail("too many properties");
    // The failure test also covers the count check above, so an excessive count reads no
    // properties, and damaged data ends the loop early.
    for (uint32_t i = 0; i < count && !in.Failed(); ++i) {
        ObjectProperty property;
        property.SetName(in.Text());
        property.SetType(in.Text());
        property.SetDescription(in.Text());
        property.SetDeprecated(in.Text());
        property.SetSemanticConcept(in.Text());
        property.SetDefaultValue(in.Text());
        property.SetFullPath(path);
        schema->MutableProperties().push_back(std::move(property));
    }
    // Bytes left after the last property make the data invalid, even though all fields were read.
    if (!in.Failed() && !in.AtEnd()) in.Fail("unexpected data at the end");
    if (in.Failed()) {
        // The caller may pass null when it does not need the reason.
        if (error) *error = path + ": " + in.Error();
        return nullptr;
    }
    return schema;
}

ObjectSchemaPtr ParseCATSchemaBinary(Context& context, const std::string& path) {
    // A missing file gives null without a schema error, which sets it apart from one that cannot
    // be read.
    if (!FileExists(path)) return nullptr;
    std::string data;
    if (!ReadFileToString(path, data, kMaxBinaryFileSize)) {
        context.AddSchemaError(path + ": cannot read the file (unreadable or too large)");
        return nullptr;
    }
    std::string error;
    auto schema = ReadTypeSchemaBinary(data, path, &error);
    if (!schema) context.AddSchemaError(error);
    return schema;
}

bool WriteCATSchemaBinary(const ObjectSchema& schema, const std::string& path, bool optimize) {
    (void)optimize;
    return WriteFileFromString(path, TypeSchemaToBinary(schema), kMaxBinaryFileSize);
}

}  // namespace vesk::phrasio
